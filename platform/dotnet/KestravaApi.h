// Export marker of the object library (libkestravaimaging.so). Its objects are built
// with hidden visibility; KESTRAVA_API marks the classes a consumer uses, so their
// functions, vtables and type information (needed to catch an exception thrown
// inside the library) are exported. The static layers used by the tests ignore it.
#pragma once

#define KESTRAVA_API __attribute__((visibility("default")))
