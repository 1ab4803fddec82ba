"""Reading what Wine's reg.exe prints for a key."""
import re


def reg_values(query_output):
    """The values `reg.exe query KEY` printed (name -> data); value names may
    hold blanks ("URL Protocol"), which is why the columns are split on the
    four blanks reg.exe puts between them."""
    values = {}
    for line in query_output.splitlines():
        found = re.match(r"^\s*(.*?) {4}(REG_\w+)(?: {4}(.*))?$", line)
        if found:
            values[found.group(1)] = found.group(3) or ""
    return values
