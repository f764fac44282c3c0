// The object library is made of the stand-in and object-layer objects; it has no code of its own.
