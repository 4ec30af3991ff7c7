/*
 * Test fixture, built as an i386 program: does the main thread keep its
 * identity (pthread_self and its thread-local storage) across a handled
 * signal while a second thread lives? An emulator that reloads a thread's
 * thread pointer on return from a signal handler from state shared by all
 * threads gives the main thread the other one's identity: the installer then
 * asserts and crashes at exit after its first SIGPIPE.
 * Prints "same thread after the signal" and exits 0, or says what changed and
 * exits 1.
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static __thread int who;
static int wake[2];

static void on_signal(int number)
{
    (void)number;
}

/* Not inlined and with a barrier, so that the compiler cannot reuse the value
 * read before the signal. */
__attribute__((noinline)) static pthread_t current(void)
{
    __asm__ __volatile__("" ::: "memory");
    return pthread_self();
}

__attribute__((noinline)) static int current_who(void)
{
    __asm__ __volatile__("" ::: "memory");
    return who;
}

static void* worker(void* unused)
{
    char byte;
    (void)unused;
    who = 2;
    /* Lives until the main thread closes the pipe. */
    while (read(wake[0], &byte, 1) > 0) {
    }
    return NULL;
}

int main(void)
{
    sigset_t all, old;
    pthread_t thread;
    struct sigaction action;
    char byte = 0;

    who = 1;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGPIPE, &action, NULL);
    if (pipe(wake) != 0)
        return 2;

    /* The worker starts with every signal blocked, so the signal reaches the
     * main thread. */
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    if (pthread_create(&thread, NULL, worker, NULL) != 0)
        return 2;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    /* The worker has run when it has taken this byte. */
    if (write(wake[1], &byte, 1) != 1)
        return 2;
    usleep(100000);

    const pthread_t before = current();
    raise(SIGPIPE);
    const pthread_t after = current();
    const int after_who = current_who();

    close(wake[1]);
    if (after != before || after_who != 1) {
        /* The identity is gone; joining could hang. */
        printf("after the signal: pthread_self %s, thread-local value %d instead of 1\n",
               after == before ? "unchanged" : "changed", after_who);
        return 1;
    }
    pthread_join(thread, NULL);
    printf("same thread after the signal\n");
    return 0;
}
