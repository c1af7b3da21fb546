// The class registry behind CoCreateInstance, which the platform's services register into.
#pragma once

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Creates a new object of the class and queries it for riid (the new object's own reference is
// released, so a failed query leaves nothing alive).
using ClassFactoryFunction = HRESULT (*)(REFIID riid, void** ppv);

// Registers a class; services call it from a static initialiser of their own source file.
// A second registration of the same CLSID replaces the first. Returns true (so that a static
// `const bool registered = registerClass(...)` reads naturally); false for a null factory.
// Thread-safe, and safe to call before any other static of the platform is constructed.
bool registerClass(REFCLSID clsid, ClassFactoryFunction factory);

// The factory registered for clsid, or null.
ClassFactoryFunction findClass(REFCLSID clsid);

// True when the calling thread has initialised COM (CoInitializeEx and not yet the matching
// CoUninitialize).
bool comInitializedOnThisThread();

}  // namespace zul::platform
