// A shared library made only of whole-linked modules needs one source of its own.
