// Export markers of the engine library (libkvwicutil.so). Every layer is compiled
// with hidden visibility, and a version script keeps the exported names under one
// version node (see api/kvwicutil.symbols):
//   KVI_API          the flat C interface callers use (the Kvi_ functions and the
//                    task-memory functions a C stream implementation needs);
//   KV_INTERNAL_API  what the object library, linked against this one so that a
//                    process holds one engine state, uses of the engine itself.
// Classes are marked whole: a library that catches an exception by its class needs
// that class's type information exported. The static layers used by the tests
// ignore both markers.
#pragma once

#define KVI_API __attribute__((visibility("default")))
#define KV_INTERNAL_API __attribute__((visibility("default")))
