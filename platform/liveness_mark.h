#pragma once
// A mark in shared memory by which other processes see, without a system call, that a thread of
// this process still lives.
//
// The mark is a robust process-shared mutex that the arming thread locks and never unlocks. When
// that thread ends, or its process dies in any way (SIGKILL included), the kernel writes "owner
// died" into the mutex's word, so a reader of the word learns of the death at once. A reader only
// ever loads the word; it never locks, unlocks or follows anything in the mark, so a mark that
// another process scribbled over can only make a reader's answer wrong, never hurt the reader.
//
// A live answer is certain only while the arming thread lives; when it ends first (a thread of a
// pool, say), its process looks dead to the mark although it may live on. Callers therefore take
// "not known to live" as a reason to check by a slower, exact means (a lock the process holds),
// and a process re-arms its own mark from another thread when it finds it dead.
#include <pthread.h>

namespace platform {

struct LivenessMark {
  pthread_mutex_t mutex;
};

// Arms `mark` for the calling thread, overwriting whatever it held. False when it cannot be.
bool ArmLivenessMark(LivenessMark& mark);
// Whether the thread that armed `mark` is known to live. False for an unarmed mark, a mark whose
// thread ended, or garbage.
bool MarkedAlive(const LivenessMark& mark);
// Whether the calling thread armed `mark` (and so is alive).
bool ArmedByThisThread(const LivenessMark& mark);

}  // namespace platform
