// Keccak-256 as first published: Keccak-f[1600], rate 1088 bits (136 bytes), capacity 512 bits,
// first padding byte 0x01. This is not FIPS 202 SHA3-256 (padding 0x06); the archive digest
// depends on the original padding, so the two must never be swapped.
//
// The state is plain data so that it can live inside LibTomCrypt's hash_state. Not thread-safe
// per state; separate states are independent.
#pragma once

#include <cstdint>

struct KeccakState {
  uint64_t lanes[25];  // byte i of the state is byte i % 8 (little-endian) of lane i / 8
  int32_t counter;     // bits absorbed into the current block (0..1087), or -1 once finished
};

constexpr int kKeccakRateBits = 1088;
constexpr int kKeccakRateBytes = 136;

// Zeroes the lanes and the counter.
void KeccakInit(KeccakState* state);

// Absorbs bit_count bits of input (whole bytes first; a final partial byte contributes its
// high bits). Returns 0, or 1 with the state unchanged when the state is finished or holds a
// partial byte already.
[[nodiscard]] int KeccakAbsorb(KeccakState* state, const unsigned char* input, uint64_t bit_count);

// Pads, squeezes out_length bytes into out and marks the state finished (counter -1).
// Returns 0, or 1 when the state was already finished.
[[nodiscard]] int KeccakFinish(KeccakState* state, unsigned char* out, unsigned long out_length);

// The 24-round permutation on the 25 lanes, compiled for the fastest instructions this processor
// has (on x86-64, BMI1 and BMI2 where present).
void KeccakF1600(uint64_t lanes[25]);

// The same permutation as compiled for every processor of the platform, so that tests can hold
// the two against each other on a machine that takes the faster one.
void KeccakF1600Portable(uint64_t lanes[25]);
