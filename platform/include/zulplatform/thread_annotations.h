// Clang's thread-safety attributes, so that `-Wthread-safety` checks which lock guards what.
// Installed with the other platform headers (kernel.h uses them on CRITICAL_SECTION), so every
// macro carries the ZUL_ prefix: a host's own GUARDED_BY or REQUIRES stays untouched. Under
// other compilers the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define ZUL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZUL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), and a type whose object holds a lock for its lifetime.
#define ZUL_CAPABILITY(name) ZUL_THREAD_ANNOTATION(capability(name))
#define ZUL_SCOPED_CAPABILITY ZUL_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held; a pointer whose target is.
#define ZUL_GUARDED_BY(lock) ZUL_THREAD_ANNOTATION(guarded_by(lock))
#define ZUL_PT_GUARDED_BY(lock) ZUL_THREAD_ANNOTATION(pt_guarded_by(lock))

// Lock order: this lock is taken after (before) the named ones.
#define ZUL_ACQUIRED_AFTER(...) ZUL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ZUL_ACQUIRED_BEFORE(...) ZUL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// A function called with the lock held (and left held), or with it not held.
#define ZUL_REQUIRES(...) ZUL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZUL_EXCLUDES(...) ZUL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the lock and returns holding it, that releases it, or that takes it when
// it returns its first argument (ZUL_TRY_ACQUIRE(true, mutex_)).
#define ZUL_ACQUIRE(...) ZUL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZUL_RELEASE(...) ZUL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZUL_TRY_ACQUIRE(...) ZUL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function that returns the given lock (so callers may lock through it).
#define ZUL_RETURN_CAPABILITY(lock) ZUL_THREAD_ANNOTATION(lock_returned(lock))

// Tells the analysis the lock is held here (a check the analysis cannot follow, such as a
// callback known to run under its caller's lock).
#define ZUL_ASSERT_CAPABILITY(lock) ZUL_THREAD_ANNOTATION(assert_capability(lock))

// The function's body is not checked: the lock primitives themselves, and code whose locking
// the analysis cannot express (say why at each use).
#define ZUL_NO_THREAD_SAFETY_ANALYSIS ZUL_THREAD_ANNOTATION(no_thread_safety_analysis)
