"""Constants the Windows tests share with the code under test, read from that
code rather than copied: the WebView2 SDK's enumerations (from its header) and
the project's own values (from its sources)."""
import os
import re

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def sdk_enums(header):
    """Every enumerator of the SDK header as {name: value}. MIDL writes them
    as `NAME = 0`, `NAME = ( PREVIOUS + 1 )` or bare, one per line."""
    values = {}
    with open(header, encoding="utf-8", errors="replace") as text:
        for block in re.findall(r"\benum\s+COREWEBVIEW2_\w+\s*\{(.*?)\}", text.read().replace("\r", ""), re.S):
            last = -1
            for name, value in re.findall(r"^\s*(COREWEBVIEW2_\w+)\s*(?:=\s*([^,\n]+?))?\s*,?\s*$", block, re.M):
                value = value.strip()
                if not value:
                    last += 1
                elif re.fullmatch(r"\(?\s*(0x[0-9a-fA-F]+|\d+)\s*\)?", value):
                    last = int(re.sub(r"[()\s]", "", value), 0)
                else:
                    step = re.fullmatch(r"\(\s*(\w+)\s*\+\s*(\d+)\s*\)", value)
                    if not step:
                        raise ValueError(f"unread enumerator {name} = {value}")
                    last = values[step.group(1)] + int(step.group(2))
                values[name] = last
    return values


def cpp_value(relative_path, name):
    """The value of `name = <integer expression>;` in a project source file."""
    with open(os.path.join(SOURCE_DIR, relative_path), encoding="utf-8") as text:
        match = re.search(r"\b" + re.escape(name) + r"\s*=\s*([0-9x*+ ]+)[;,]", text.read())
    if not match:
        raise ValueError(f"{name} not found in {relative_path}")
    expression = match.group(1)
    if not re.fullmatch(r"[0-9x*+ ]+", expression):
        raise ValueError(f"{name} is not a plain integer expression: {expression}")
    return eval(expression, {"__builtins__": {}})  # digits, x, * and + only


def cpp_text(relative_path, name):
    """The text of `name[] = L"...";` (or "...") in a project source file, its
    mnemonic ampersands dropped and \\u escapes read."""
    with open(os.path.join(SOURCE_DIR, relative_path), encoding="utf-8") as text:
        match = re.search(r"\b" + re.escape(name) + r"\[\]\s*=\s*L?\"((?:[^\"\\]|\\.)*)\"", text.read())
    if not match:
        raise ValueError(f"{name} not found in {relative_path}")
    return match.group(1).encode("ascii", "backslashreplace").decode("unicode_escape").replace("&", "")
