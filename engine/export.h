// Symbol visibility for the engine library, shared by the runner and the UI library.
#pragma once

#if defined(ZORVA_ENGINE_BUILDING)
#define ZORVA_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define ZORVA_ENGINE_EXPORT __attribute__((visibility("default")))
#endif
