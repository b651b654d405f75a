"""The shared harness of the window and picture tests and of the tools that run the program
in a window (tools/measure_fps.py, tools/soak.py). Importers put the tests folder on the path
and import from the package:

    sys.path.insert(0, "<checkout>/tests")   # the harness: tests/harness
    from harness import xsession
"""
