// Stream framing of message sockets and of the serial daemon's socket:
// magic "2KAV", version 0x0101, 32-bit payload length, payload; all
// little-endian. A receiver that meets garbage hunts for the next header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "consts.h"

#define NETMSG_MAGIC 0x56414B32u
#define NETMSG_VERSION 0x0101u
#define NETMSG_HEADER_SIZE 10u
#define NETMSG_MAX_PAYLOAD 0xFFFFEu

// One direction of one connection.
struct NETMSG_buffer {
    BYTE *buff;
    // Receiving: bytes of the current frame held, header included.
    // Sending: index of the next framed byte to hand out.
    uint32_t start_buff;
    // Sending: end of the framed bytes.
    uint32_t end_buff;
    uint32_t sz_buff;
};

// Called once per complete frame; the payload is valid during the call only.
typedef void (*NETMSG_recv_msg)(const void *payload, size_t len, void *param);
// Stores a malloc'ed payload and its length, or leaves null and 0 when
// nothing waits. The framing frees the payload.
typedef void (*NETMSG_send_msg)(void **payload, size_t *len, void *param);

void NETMSG_init_buffer(NETMSG_buffer *b);
void NETMSG_delete_buffer(NETMSG_buffer *b);
BOOL NETMSG_buffer_pending(const NETMSG_buffer *b);

void NETMSG_accept_data(const void *data, size_t n, NETMSG_buffer *b, NETMSG_recv_msg cb, void *param);
// Frames one malloc'ed payload (taken, freed) into dest, which needs len +
// NETMSG_HEADER_SIZE bytes; returns the bytes written, 0 when refused.
size_t NETMSG_frame_one(void *payload, size_t len, void *dest, size_t size);
void NETMSG_generate_data(void *dest, size_t size, size_t *produced, NETMSG_buffer *b, NETMSG_send_msg cb,
                          void *param);
