/* Quillink - upgrade command layer.
 *
 * One function per device command. A command is a 16-byte "UPGC" header
 * packet, then each piece of its request payload as a packet of its own,
 * then (for most commands) a 16-byte response packet and the reply data.
 * Data longer than the maximum packet size M travels in pieces: floor(n/M)
 * packets of M bytes and one of the remaining n mod M bytes when that is
 * not 0. All multi-byte wire fields are little-endian.
 *
 * Unless a comment says otherwise a command returns 0 on success; -1
 * (UPG_EFAIL) when a packet fails, a response's status is not 0 or its
 * dDataLength differs from what the command requires; -3 (UPG_ENULL) for a
 * NULL device or buffer where stated; -4 (UPG_ENOFWC) for a component data
 * command while no component transfer is open. */
#ifndef QUILLINK_CMD_H
#define QUILLINK_CMD_H

#include <stdint.h>

#include "quillink_usb.h"
#include "quillink_partition.h"

#ifdef __cplusplus
extern "C" {
#define UPG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define UPG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Command codes (0x0C to 0x0F are not used). */
enum upg_cmd_code {
    UPG_CMD_GET_HWINFO = 0x00,
    UPG_CMD_GET_INFO_DATA = 0x01,
    UPG_CMD_WRITE_MEM = 0x02,
    UPG_CMD_READ_MEM = 0x03,
    UPG_CMD_SEND_WORD = 0x04,
    UPG_CMD_RUN_SHELL = 0x05,
    UPG_CMD_SEND_DATA = 0x06,
    UPG_CMD_NOTIFY = 0x07,
    UPG_CMD_GET_MEM_BUF = 0x08,
    UPG_CMD_FREE_MEM_BUF = 0x09,
    UPG_CMD_SET_UPG_CFG = 0x0A,
    UPG_CMD_SET_UPG_CFG_END = 0x0B,
    UPG_CMD_SEND_FWC_META = 0x10,
    UPG_CMD_GET_BLOCK_SIZE = 0x11,
    UPG_CMD_SEND_FWC_DATA = 0x12,
    UPG_CMD_GET_FWC_CRC = 0x13,
    UPG_CMD_GET_FWC_BURN_RESULT = 0x14,
    UPG_CMD_GET_FWC_RUN_RESULT = 0x15,
    UPG_CMD_GET_STORAGE_MEDIA = 0x16,
    UPG_CMD_GET_PARTITION_TABLE = 0x17,
    UPG_CMD_READ_PARTITION = 0x18
};

#define UPG_CMD_SIGNATURE 0x43475055u   /* "UPGC" read as a little-endian u32 */
#define UPG_CMD_PROTOCOL 1
#define UPG_CMD_VERSION 1
#define UPG_HDR_LEN 16
#define UPG_HWINFO_LEN 108
#define UPG_CFG_LEN 32
#define UPG_STORAGE_MEDIA_LEN 68
#define UPG_FWC_META_LEN 512
#define UPG_PART_REQ_LEN 184
#define UPG_BOOT_STAGE_UBOOT 1

/* Command header, the first packet of every command. */
typedef struct upg_cmd_hdr {
    uint32_t signature;     /* "UPGC" */
    uint8_t protocol;       /* 1 */
    uint8_t version;        /* 1 */
    uint8_t command;        /* enum upg_cmd_code */
    uint8_t reserved;       /* 0 */
    uint32_t dDataLength;   /* request payload bytes announced */
    uint32_t checksum;      /* sum mod 2^32 of the u32 words at offsets 0, 4, 8 */
} upg_cmd_hdr;

/* Response packet. The library reads only status and dDataLength. */
typedef struct upg_resp_hdr {
    uint32_t signature;
    uint8_t protocol;
    uint8_t version;
    uint8_t command;
    uint8_t status;         /* 0 = success */
    uint32_t dDataLength;   /* reply bytes that follow */
    uint32_t checksum;
} upg_resp_hdr;

/* Reply of command 0x00. Only bytes 40 to 43 are interpreted. */
typedef struct upg_hwinfo {
    uint8_t reserved0[40];
    uint8_t boot_stage;     /* 1 = U-Boot runs, anything else = boot ROM */
    uint8_t security;       /* bit 0 secure boot, bit 1 boot encryption, bit 2 anti-rollback */
    uint8_t boot_dev1;
    uint8_t boot_dev2;
    uint8_t reserved1[64];
} upg_hwinfo;

/* Upgrade configuration sent by command 0x0A. */
typedef struct upg_cfg {
    uint8_t mode;           /* the device link sends 2, the component flow 0 */
    uint8_t reserved[31];   /* always 0 */
} upg_cfg;

/* One storage-media entry; command 0x16 returns them back to back. */
typedef struct upg_storage_media {
    char name[64];          /* NUL-terminated */
    uint32_t id;
} upg_storage_media;

/* Partition request of command 0x18. The library reads only siz; the other
 * bytes belong to the caller and travel unchanged. */
typedef struct upg_part_req {
    uint8_t head[112];
    uint64_t siz;           /* bytes of the partition; the upper 32 bits must be 0 */
    uint8_t tail[64];
} upg_part_req;

UPG_STATIC_ASSERT(sizeof(upg_cmd_hdr) == UPG_HDR_LEN, "command header is 16 bytes");
UPG_STATIC_ASSERT(sizeof(upg_resp_hdr) == UPG_HDR_LEN, "response header is 16 bytes");
UPG_STATIC_ASSERT(sizeof(upg_hwinfo) == UPG_HWINFO_LEN, "hwinfo is 108 bytes");
UPG_STATIC_ASSERT(sizeof(upg_cfg) == UPG_CFG_LEN, "upg_cfg is 32 bytes");
UPG_STATIC_ASSERT(sizeof(upg_storage_media) == UPG_STORAGE_MEDIA_LEN, "storage media entry is 68 bytes");
UPG_STATIC_ASSERT(sizeof(upg_part_req) == UPG_PART_REQ_LEN, "partition request is 184 bytes");

/* 0x00: 108 bytes of hardware information into *info; status not examined.
 * 0, -1, -3. */
int orvupg_cmd_get_hwinfo(upg_device *dev, upg_hwinfo *info);

/* 0x01: a new buffer of the announced size (at most M) in *buf, which the
 * caller frees. The byte count, -1 (*buf NULL), -3. */
int orvupg_cmd_get_info_data(upg_device *dev, uint8_t **buf);

/* 0x02: writes n bytes of device memory at address. n, -1, -3. */
int orvupg_cmd_write_mem(upg_device *dev, uint32_t address, const void *data, int n);

/* 0x03: reads n bytes of device memory at address into buf. n, -1, -3. */
int orvupg_cmd_read_mem(upg_device *dev, uint32_t address, void *buf, int n);

/* 0x04: sends one u32. 0, -1, -3. */
int orvupg_cmd_send_word(upg_device *dev, uint32_t value);

/* 0x05: runs a device text command of n bytes (sent without a NUL, in one
 * packet). n above M fails with -1 before anything is sent. 0, -1. */
int orvupg_cmd_run_shell(upg_device *dev, const char *text, uint32_t n);

/* 0x06: sends n data bytes in pieces. 0, -1, -3. */
int orvupg_cmd_send_data(upg_device *dev, const void *data, int n);

/* 0x07: reads a 16-byte response without examining it. 0, -1, -3. */
int orvupg_cmd_notify(upg_device *dev);

/* 0x08: allocates a device buffer of size bytes; its address in *address.
 * 0, -1. */
int orvupg_cmd_get_mem_buf(upg_device *dev, uint32_t size, uint32_t *address);

/* 0x09: frees a device buffer. 0, -1. */
int orvupg_cmd_free_mem_buf(upg_device *dev, uint32_t address);

/* 0x0A: sends the 32-byte upgrade configuration. 0, -1. */
int orvupg_cmd_set_upg_cfg(upg_device *dev, const upg_cfg *cfg);

/* 0x0B: ends the configuration (a 32-byte block of zeros). 0, -1. */
int orvupg_cmd_set_upg_cfg_end(upg_device *dev);

/* 0x10: sends a 512-byte component entry; success opens the component
 * transfer for the rest of the process. 0, -1, -3. */
int orvupg_cmd_send_fwc_meta(upg_device *dev, const void *meta);

/* 0x11: the device's block size as read, -1, -3. */
int orvupg_cmd_get_block_size(upg_device *dev);

/* 0x12: announces n component data bytes (header only, no response).
 * 0, -1, -3, -4. */
int orvupg_cmd_send_fwc_data(upg_device *dev, int n);

/* Component data that follows 0x12, in pieces, without a header.
 * n, -1, -3, -4. */
int orvupg_send_fwc_data_blocks(upg_device *dev, const void *data, int n);

/* Reads the 16-byte data status response; its status must be 0.
 * 0, -1, -3, -4. */
int orvupg_get_fwc_data_status(upg_device *dev);

/* 0x13, 0x14, 0x15: one u32 reply (CRC, burn result, run result) into
 * *value, which is set to 0 first. 0, -1, -3, -4. */
int orvupg_cmd_get_fwc_crc(upg_device *dev, uint32_t *value);
int orvupg_cmd_get_fwc_burn_result(upg_device *dev, uint32_t *value);
int orvupg_cmd_get_fwc_run_result(upg_device *dev, uint32_t *value);

/* 0 while a component transfer is open, -4 otherwise. */
int orvupg_fwc_transfer_open(void);

/* 0x16: a new buffer of storage-media entries in *media (the caller frees
 * it). The byte count, -1 (*media NULL), -3. */
int orvupg_cmd_get_storage_media(upg_device *dev, upg_storage_media **media);

/* 0x17: the partition list of one storage medium, parsed from the device's
 * text with a first start of 0, in *list (the caller frees it with
 * orvupg_free_partitions). The header announces 4 bytes (the id) and the
 * whole 68-byte entry follows as the payload. 0, -1 (*list NULL), -2, -3. */
int orvupg_cmd_get_partition_table(upg_device *dev, const upg_storage_media *media,
                                   upg_partition **list);

/* 0x18: requests a partition's data; the device must announce exactly
 * req->siz bytes. 0, -1, -3. */
int orvupg_cmd_read_partition(upg_device *dev, const upg_part_req *req);

/* The n bytes that follow command 0x18, in pieces. n, -1, -3. */
int orvupg_read_partition_data(upg_device *dev, void *buf, int n);

/* Runs 0x00 and sets the maximum packet size: 65536 and *uboot = 1 when
 * byte 40 is 1, else 2048 and *uboot = 0. On failure *uboot is 0, the size
 * is unchanged and the command's result is returned. */
int orvupg_get_boot_stage(upg_device *dev, uint8_t *uboot);

/* Up to 10 opens at that location, 2 seconds apart; the first record opened
 * or NULL. */
upg_device *orvupg_rescan_device(uint8_t bus, const uint8_t path[UPG_PORT_PATH_LEN]);

/* Command 0x16; when it fails, reopens the device at its stored location
 * (its port path into path) and asks once more over that connection, which
 * is closed again. The byte count or -1; the caller's record is unchanged. */
int orvupg_get_storage_media(upg_device *dev, upg_storage_media **media,
                             uint8_t path[UPG_PORT_PATH_LEN]);

#ifdef __cplusplus
}
#endif

#endif
