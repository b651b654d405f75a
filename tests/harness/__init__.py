"""The shared harness of the window and picture tests and of the tools that run the program
in a window (bench/measure_fps.py, bench/soak.py), one module a job:

    xserver        the X server (a private Xvfb, or a display that is there) and X tools
    program        the program under test: its process, its window, input, title, pixels
    pictures       the working folders of pictures, the PNG writer, the BMP reader, pixels
    screen_checks  unittest checks of the program's window, and the drivers' common ending
    preload        the copy of the trace shim that LD_PRELOAD takes wherever the build is,
                   and the word that it loaded

Importers put the tests folder on the path, in one line, and import from the package:

    sys.path.insert(0, "<checkout>/tests")  # the harness: tests/harness
    from harness.program import Program
"""
