"""Packs the page's folder as a zip, the same bytes from the same files: the files in name
order, each with the time SOURCE_DATE_EPOCH and the same mode, under one top folder, with a
README.txt saying how to serve it.

    python3 web/pack.py PAGE_DIR ZIP TOP_FOLDER
"""

import os
import sys
import time
import zipfile
from pathlib import Path

README = """\
sprites in a browser: open index.html through any static web server (a page opened as a
file:// address cannot load its WebAssembly), for instance from this folder:

    python3 -m http.server 8000

and then http://localhost:8000/ in the browser. The page loads nothing from outside this folder.
"""


def main() -> int:
    page, out, top = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    stamp = time.gmtime(max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800))[:6]
    entries = {f"{top}/README.txt": README.encode()}
    for path in sorted(p for p in page.rglob("*") if p.is_file()):
        entries[f"{top}/{path.relative_to(page).as_posix()}"] = path.read_bytes()
    partial = out.with_name(out.name + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, entries[name], compresslevel=9)
    partial.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
