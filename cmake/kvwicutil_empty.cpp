// The shared library is made of the engine layers linked whole; it has no code of its own.
