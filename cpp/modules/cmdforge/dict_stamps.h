// What tells a later call that a dict read now is unchanged, chosen when
// the module is compiled: the dict's version where the interpreter keeps
// one readably (rt::dict_unchanged, which never takes a kept 0), else a
// watch on the dict where dicts can be watched (every change of a watched
// dict moves one count, rt::no_watched_change), else nothing: a kept word
// is then used only after its reads are compared again.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/py/dict_version.h"
#include "runtime/py/dict_watch.h"

namespace velmora::bind::cmdforge {

enum class Stamps { none, versions, watchers };
inline constexpr Stamps kStamps = rt::kDictVersions   ? Stamps::versions
                                  : rt::kDictWatchers ? Stamps::watchers
                                                      : Stamps::none;

// Whether an object's dict must be its own to be stamped: a watch sees an
// attribute stored into an object only through a dict that is not the
// interpreter's view of values kept in the object itself (3.13 stores
// those in place without telling the watchers). A dict is the object's own
// once its __dict__ was assigned, and stays so for the object's life (any
// dict assigned later is its own too).
inline constexpr bool kOwnDictNeeded = kStamps == Stamps::watchers;

// Stamp the exact dict d before it is read: false when it cannot be
// stamped. `version` receives its version (versions only).
inline bool stamp_dict(PyObject *d, std::uint64_t &version) {
  version = 0;
  if constexpr (kStamps == Stamps::versions) {
    version = rt::dict_version(d);
    return version != 0;
  } else if constexpr (kStamps == Stamps::watchers) {
    return rt::watch_dict(d);
  } else {
    (void)d;
    return false;
  }
}

// The moment stamps are taken from (watchers: the count of changes before
// the first dict is stamped).
inline rt::WatchMark stamp_mark() { return rt::watch_mark(); }

// Whether every dict stamped since `mark` may still be unchanged: with
// watchers, no watched dict changed since; with versions, each dict's
// version answers for it (dict_unchanged below); without stamps, never.
inline bool marks_hold(const rt::WatchMark &mark) {
  if constexpr (kStamps == Stamps::watchers) return rt::no_watched_change(mark);
  else return kStamps == Stamps::versions;
}

// Whether dict d stamped with `version` is unchanged, once marks_hold said
// yes.
inline bool stamp_holds(std::uint64_t version, PyObject *d) {
  if constexpr (kStamps == Stamps::versions) return rt::dict_unchanged(version, d);
  else return kStamps == Stamps::watchers;
}

}  // namespace velmora::bind::cmdforge
