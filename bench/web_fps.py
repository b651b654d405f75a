"""Frames per second in a browser, side by side in one headless chromium: the page's program
(main's own loop, under Asyncify) and the same frame in emscripten's main loop with
EM_TIMING_SETIMMEDIATE (the build's bench/minimal.html), in turns, ROUNDS times each; and the
program of any other page build given (for instance one made without an SDL2 patch). Prints
the median of the title's readings of each, the first reading of each turn dropped (it holds
the start-up).

    python3 bench/web_fps.py [--rounds N] [--seconds S] BUILD_DIR [OTHER_BUILD_DIR...]
"""

import argparse
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "web"))
import browser_test  # noqa: E402  (the server and the browser of the browser test)


def readings(browser, url, seconds):
    browser.open(url)
    browser.evaluate("sessionStorage.clear(); true")
    browser.wait_for("/^\\d+$/.test(document.title)", 30, f"{url}: the title became a number")
    return [count for _, count in browser_test.titles_each_second(browser, seconds)][1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("others", type=Path, nargs="*")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8)
    args = parser.parse_args()
    build = args.build_dir.resolve()
    folders = {"/page/": build / "page", "/bench/": build / "cmake" / "bench"}
    for number, other in enumerate(args.others):
        folders[f"/other{number}/"] = other.resolve() / "page"
    server, _ = browser_test.serve(folders)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    pages = {"the program (main's loop)": f"{base}/page/index.html",
             "the minimal loop (EM_TIMING_SETIMMEDIATE)": f"{base}/bench/minimal.html"}
    for number, other in enumerate(args.others):
        pages[f"the program of {other}"] = f"{base}/other{number}/index.html"
    seen = {name: [] for name in pages}
    browser = browser_test.Browser(Path(tempfile.mkdtemp(prefix="sprites-web-fps-")))
    try:
        for _ in range(args.rounds):
            for name, url in pages.items():
                seen[name] += readings(browser, url, args.seconds)
    finally:
        browser.close()
        server.shutdown()
    for name, counts in seen.items():
        print(f"{name}: median {statistics.median(counts)} fps of {len(counts)} readings {counts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
