#include "programs/decoder/system_call_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>

#include "vision/worker/worker_protocol.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_WORKER_UNDER_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_WORKER_UNDER_SANITIZER_RUNTIME 1
#endif
#endif

namespace tolvane::decoder {
namespace {

namespace protocol = tolvane::vision::worker;

// Calls allowed whatever their arguments: memory, threads' own upkeep,
// reading what is open, the clock, signals of its own, its limits read.
// (Found by tracing the worker while every decoder read pictures of each
// kind, in a build with the sanitizers; picture_worker_pool_test.cpp reads
// them all through the filter.)
const int kAllowed[] = {
    // Reading an opened file.
    SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(lseek), SCMP_SYS(close),
    SCMP_SYS(fstat), SCMP_SYS(fcntl),
    // Memory.
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    SCMP_SYS(mincore),
    // Threads (libheif decodes on several) and their waiting.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(membarrier), SCMP_SYS(exit), SCMP_SYS(exit_group),
    // The clock, its own processor time, and facts about the machine.
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep), SCMP_SYS(getrusage), SCMP_SYS(sysinfo), SCMP_SYS(getrandom), SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    // Signals of its own (an abort ends the worker as a crash should).
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
};

bool allow(scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> arguments = {}) {
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, static_cast<unsigned>(arguments.size()),
                                  arguments.size() == 0 ? nullptr : arguments.begin()) == 0;
}

}  // namespace

bool restrictSystemCalls() {
    // Without it the kernel refuses a filter to an unprivileged process;
    // with it nothing the worker runs gains privileges (no set-user-ID).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_KILL_PROCESS), seccomp_release);
    if (!filter) {
        errno = ENOMEM;
        return false;
    }
    scmp_filter_ctx context = filter.get();
    // Every thread, also one a sanitizer's runtime started before.
    bool ok = seccomp_attr_set(context, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    for (const int call : kAllowed) ok = ok && allow(context, call);
    const auto self = static_cast<scmp_datum_t>(::getpid());
    // No path is opened: the file to read comes open from the application
    // (a decoder taken over by a crafted file finds no other file, not the
    // application's /proc/<pid>/environ, not the user's). "Not allowed"
    // rather than the end: a library's look for an optional file of its own
    // goes on without it.
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 0) == 0;
#ifdef TOLVANE_WORKER_UNDER_SANITIZER_RUNTIME
    // A sanitized build only (never installed): the sanitizer's runtime
    // reads /proc/self/statm for the resident-size limit the pool sets in
    // place of RLIMIT_AS (without it, it would take the peak size of the
    // application it was started from), and its maps for a report. It opens
    // them as nothing else here does: the old open call (the C library uses
    // openat), with exactly O_RDONLY and the mode 0660.
    ok = ok && allow(context, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_EQ, O_RDONLY), SCMP_A2(SCMP_CMP_EQ, 0660)});
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_NE, O_RDONLY)) == 0;
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 1, SCMP_A2(SCMP_CMP_NE, 0660)) == 0;
#else
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 0) == 0;
#endif
    for (const int call : {SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(stat),
                           SCMP_SYS(lstat), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
                           SCMP_SYS(readlink), SCMP_SYS(readlinkat)}) {
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;
    }
    // Where it runs from is not its business either, but a library asks on
    // its error path: the tag reader's first error message looks for its
    // translations beside the program's own path (/proc/self/exe, refused
    // above), and with none found, in a folder relative to the working one,
    // which the C library's message lookup asks for. "No such folder" makes
    // the lookup give the message untranslated; the end of the worker would
    // cost the photo its analysis.
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOENT), SCMP_SYS(getcwd), 0) == 0;
    // The state of what is open (fstat is newfstatat on its descriptor with
    // an empty path), never of a path.
    ok = ok && allow(context, SCMP_SYS(newfstatat), {SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0)) == 0;
    ok = ok && allow(context, SCMP_SYS(statx), {SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)});
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(statx), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0)) == 0;
    // Threads only: no new process.
    ok = ok && allow(context, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    // clone3 takes its flags in memory a filter cannot read: "not here"
    // makes the C library fall back to clone, whose flags it can.
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals to its own threads only (abort, raise).
    ok = ok && allow(context, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
    // Its own limits read, never set: the application sets each request's
    // processor time from outside (prlimit on the worker), so a decoder
    // taken over cannot give itself more. (A filter cannot read the new
    // limit a call asks for, so it cannot tell lowering from raising.)
    ok = ok && allow(context, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)});
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_NE, 0)) == 0;
    ok = ok && allow(context, SCMP_SYS(getrlimit));
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setrlimit), 0) == 0;
    // Naming its own threads (the AV1 decoder names each it starts); any
    // other prctl ends the worker.
    ok = ok && allow(context, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)});
    ok = ok && allow(context, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)});
    // Its socket to the application, its pixel memory, and standard error
    // (a library's complaint, a sanitizer's report).
    const auto on = [](int fd) { return SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)); };
    for (const int call : {SCMP_SYS(recvfrom), SCMP_SYS(recvmsg), SCMP_SYS(sendto), SCMP_SYS(sendmsg)}) {
        ok = ok && allow(context, call, {on(protocol::kSocketDescriptor)});
    }
    ok = ok && allow(context, SCMP_SYS(ftruncate), {on(protocol::kPixelMemoryDescriptor)});
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)}) ok = ok && allow(context, call, {on(STDERR_FILENO)});
    // isatty() on standard error: "not a terminal".
    ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 1, on(STDERR_FILENO)) == 0;
    if (!ok) {
        errno = EINVAL;
        return false;
    }
    if (const int failed = seccomp_load(context); failed != 0) {
        errno = -failed;
        return false;
    }
    return true;
}

}  // namespace tolvane::decoder
