# Common settings for every target of the project.

set(ZUL_WARNINGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wmissing-declarations
    -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wundef)
# Clang checks the lock annotations (zulplatform/thread_annotations.h); the clang preset makes its
# findings errors.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND ZUL_WARNINGS -Wthread-safety)
endif()

if(ZUL_SANITIZE)
  add_compile_options(-fsanitize=${ZUL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZUL_SANITIZE})
endif()

# zul_target_defaults(target): warnings, the macro that lets internal headers be included, and
# calls into shared libraries through the GOT rather than a PLT stub (one indirect jump less per
# call on per-frame paths; their symbols are bound at load instead of at first call).
function(zul_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZUL_WARNINGS})
  if(WIN32)
    # COM's interfaces (the SDK's IUnknown among them) have no destructor by design.
    target_compile_options(${target} PRIVATE -Wno-non-virtual-dtor)
  else()
    target_compile_options(${target} PRIVATE -fno-plt)
  endif()
  if(ZUL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE ZUL_BUILDING=1)
endfunction()
