// The one instance of the module's names and classes.
#include "names_and_classes.h"

namespace velmora::bind::brisq {

State &st() {
  static State *s = new State();  // lives for the process
  return *s;
}

}  // namespace velmora::bind::brisq
