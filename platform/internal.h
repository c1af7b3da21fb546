// Guard for headers that only the project's own sources may include.
#pragma once

#ifndef ZUL_BUILDING
#error "This is an internal header of the platform layer; hosts include <zulplatform/...> only."
#endif
