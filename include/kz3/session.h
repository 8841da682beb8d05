/* kz3/session.h: the engine session interface of libengine_kz3, as a C host
 * program sees it. Records are little-endian with fixed layouts; every
 * record begins with its byte size. */
#ifndef KZ3_SESSION_H
#define KZ3_SESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BKZ3_API __attribute__((visibility("default")))

/* The interface version a host copies into its create record. */
#define BKZ3_IOS_ABI_VERSION 0x00010001u

BKZ3_API uint32_t bkz3_ios_abi_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ3_SESSION_H */
