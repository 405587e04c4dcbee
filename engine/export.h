// Symbol visibility for the engine library, shared by the runner and the UI library. The build hides
// symbols by default; on ELF the same attribute serves the library and the code that links it.
#pragma once

#define ZORVA_ENGINE_EXPORT __attribute__((visibility("default")))
