// The engine's version text, printed in the log's first header line.
// Keep in step with project(VERSION) in CMakeLists.txt.
#pragma once

#define KVWICUTIL_VERSION_TEXT "0.1.0"
