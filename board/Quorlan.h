// Board-access library: the seven calls every board access goes through.
// Any library exporting these C symbols can stand in for ours.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUORLAN_API __attribute__((visibility("default")))
#else
#define QUORLAN_API
#endif

/* Highest valid device index; negative when there is no board. */
QUORLAN_API int32_t BRD_GetHighestBoardIndex(void);

/* Copies the board's name into name (capacity characters) and its character
   count into *length. Returns 0 on success. */
QUORLAN_API uint32_t BRD_GetNameA(int64_t device, uint32_t capacity, char *name, uint32_t *length);

QUORLAN_API uint32_t BRD_GetDeviceID(int64_t device, uint32_t *id);
QUORLAN_API uint32_t BRD_Reset(int64_t device);

/* Reads one 32-bit register; reading the data register pops one sample. */
QUORLAN_API uint32_t PIO_In32(int64_t device, uint32_t offset);
QUORLAN_API uint32_t PIO_Out32(int64_t device, uint32_t offset, uint32_t value);

/* reserved is always 0. */
QUORLAN_API uint32_t ADC_SetRate(int64_t device, uint32_t reserved, double rateHz);

#ifdef __cplusplus
}
#endif
