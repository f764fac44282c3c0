// The engine's version text, printed in the log's first header line. The build
// passes project(VERSION) from CMakeLists.txt; the fallback serves other builds.
#pragma once

#ifndef KVWICUTIL_VERSION_TEXT
#define KVWICUTIL_VERSION_TEXT "0.1.0"
#endif
