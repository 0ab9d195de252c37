// The process-wide lrand48 generator behind one lock.
//
// lrand48 and srand48 share one hidden state and are not thread-safe; every draw and
// seed of the libraries goes through these two functions, so engines on different
// threads never tear that state. On one thread the sequence is exactly lrand48's:
// ksm_srand48(s) followed by ksm_lrand48() calls gives what srand48(s) and lrand48()
// would.
#pragma once

// A value in 0 .. 2^31 - 1, as lrand48.
long ksm_lrand48();
// Seeds the generator, as srand48.
void ksm_srand48(long seed);
