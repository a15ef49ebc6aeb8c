"""The README gives a new user exactly two commands (install and run an example; run the tests), and every
page, example and folder it names is there."""
import pathlib
import re

TOP = pathlib.Path(__file__).resolve().parents[2]
README = (TOP / "README.md").read_text()


def test_the_readme_holds_exactly_the_two_commands_a_new_user_needs():
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```$", README, flags=re.S | re.M)
    assert blocks == ['pip install ".[test]" && python examples/quickstart.py\n', "python -m pytest\n"]


def test_every_path_the_readme_names_exists():
    paths = set(re.findall(r"`((?:docs|examples)/[\w./-]*)`", README))
    paths |= {f"examples/{name}" for name in re.findall(r"`(\w+\.py)`", README)}
    assert "docs/kernel-language.md" in paths and "docs/architecture.md" in paths
    assert [p for p in sorted(paths) if not (TOP / p).exists()] == []
