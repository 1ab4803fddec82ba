#!/usr/bin/env python3
"""Writes a seed corpus for url_fuzz from the inputs of urltestdata.json.

Each seed is: a mode byte, then (for cases with a base) the base and a NUL byte, then the input.
Usage: make_url_seeds.py URLTESTDATA_JSON OUT_DIR
"""
import json
import pathlib
import sys


def main() -> None:
    data = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"), strict=False)
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for case in data:
        if not isinstance(case, dict):
            continue
        text = case["input"].encode("utf-8", "surrogatepass")
        base = case.get("base")
        if base is not None:
            seed = bytes([1 | (count % 64) << 2]) + base.encode("utf-8", "surrogatepass") + b"\0" + text
        else:
            seed = bytes([(count % 64) << 2]) + text
        (out / f"seed{count:04d}").write_bytes(seed)
        count += 1
    print(f"{count} seeds written to {out}")


if __name__ == "__main__":
    main()
