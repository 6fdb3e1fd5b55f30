/* Upgrade commands 0x00 to 0x0B: hardware information, device memory,
 * text commands, device buffers and the upgrade configuration. */
#include <stdlib.h>
#include <string.h>

#include "quillink_private.h"

/* Header, then the response, whose status must be 0. */
static int expect_status_ok(upg_device *dev, upg_resp_hdr *resp)
{
    /* A failed receive and a non-zero status both give UPG_EFAIL; checking the data length is left
       to the caller. */
    if (upg_recv_response(dev, resp) != 0 || resp->status != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_get_hwinfo(upg_device *dev, upg_hwinfo *info)
{
    upg_resp_hdr resp;

    if (!dev || !info)
        return UPG_ENULL;
    /* A data length of 0 in the header means the command has no data phase. */
    if (upg_send_header(dev, UPG_CMD_GET_HWINFO, 0) != 0 || upg_recv_response(dev, &resp) != 0)
        return UPG_EFAIL;
    /* The status byte is not looked at: the right length is taken as success. */
    if (resp.dDataLength != UPG_HWINFO_LEN)
        return UPG_EFAIL;
    if (orvupg_trans_recv_pkt(dev, info, UPG_HWINFO_LEN) != UPG_HWINFO_LEN)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_get_info_data(upg_device *dev, uint8_t **buf)
{
    upg_resp_hdr resp;
    uint8_t *data;

    if (!dev || !buf)
        return UPG_ENULL;
    *buf = NULL;
    if (upg_send_header(dev, UPG_CMD_GET_INFO_DATA, 0) != 0 || upg_recv_response(dev, &resp) != 0)
        return UPG_EFAIL;
    /* The reply must fit in one packet, so a longer announced length is refused before anything is
       allocated. */
    if (resp.dDataLength > orvupg_get_max_pkt_size())
        return UPG_EFAIL;
    /* At least one byte is allocated, so an empty reply still yields a buffer. On success the
       caller owns *buf and must free it. */
    data = (uint8_t *)malloc(resp.dDataLength ? resp.dDataLength : 1);
    if (!data)
        return UPG_ENOMEM;
    /* The reply is always one packet, an empty one included, so that host
     * and device stay in step. */
    if (orvupg_trans_recv_pkt(dev, data, (int)resp.dDataLength) != (int)resp.dDataLength) {
        free(data);
        return UPG_EFAIL;
    }
    *buf = data;
    return (int)resp.dDataLength;
}

int orvupg_cmd_write_mem(upg_device *dev, uint32_t address, const void *data, int n)
{
    upg_resp_hdr resp;

    if (!dev || !data)
        return UPG_ENULL;
    if (n < 0)
        return UPG_EFAIL;
    /* The data phase is address and length as two u32 values followed by the n bytes, so n = 100
       announces 108. */
    if (upg_send_header(dev, UPG_CMD_WRITE_MEM, (uint32_t)n + 8) != 0
        || upg_send_u32_pair(dev, address, (uint32_t)n) != 0
        || upg_send_pieces(dev, data, n) != 0
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return n;
}

int orvupg_cmd_read_mem(upg_device *dev, uint32_t address, void *buf, int n)
{
    upg_resp_hdr resp;

    if (!dev || !buf)
        return UPG_ENULL;
    if (n < 0)
        return UPG_EFAIL;
    /* Only the 8 bytes of address and length go out. The reply must announce exactly n bytes
       before any data is read. */
    if (upg_send_header(dev, UPG_CMD_READ_MEM, 8) != 0
        || upg_send_u32_pair(dev, address, (uint32_t)n) != 0
        || expect_status_ok(dev, &resp) != 0
        || resp.dDataLength != (uint32_t)n
        || upg_recv_pieces(dev, buf, n) != 0)
        return UPG_EFAIL;
    return n;
}

int orvupg_cmd_send_word(upg_device *dev, uint32_t value)
{
    upg_resp_hdr resp;

    if (!dev)
        return UPG_ENULL;
    /* 4 is the size of the one u32 value. */
    if (upg_send_header(dev, UPG_CMD_SEND_WORD, 4) != 0 || upg_send_u32(dev, value) != 0
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_run_shell(upg_device *dev, const char *text, uint32_t n)
{
    upg_resp_hdr resp;

    /* The text goes in one packet: longer than that, nothing is sent. */
    if (n > orvupg_get_max_pkt_size())
        return UPG_EFAIL;
    /* A NULL dev, or NULL text with n > 0, gives UPG_EFAIL here, not UPG_ENULL. */
    if (!dev || (!text && n > 0))
        return UPG_EFAIL;
    /* n + 4 covers the length word plus the text. Exactly n bytes of text are sent, with no
       terminator added here. */
    if (upg_send_header(dev, UPG_CMD_RUN_SHELL, n + 4) != 0 || upg_send_u32(dev, n) != 0
        || orvupg_trans_send_pkt(dev, text, (int)n) != (int)n
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_send_data(upg_device *dev, const void *data, int n)
{
    upg_resp_hdr resp;

    if (!dev || !data)
        return UPG_ENULL;
    if (n < 0)
        return UPG_EFAIL;
    /* n + 4 covers the length word plus the data, which may span several packets. */
    if (upg_send_header(dev, UPG_CMD_SEND_DATA, (uint32_t)n + 4) != 0
        || upg_send_u32(dev, (uint32_t)n) != 0
        || upg_send_pieces(dev, data, n) != 0
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_notify(upg_device *dev)
{
    upg_resp_hdr resp;

    if (!dev)
        return UPG_ENULL;
    /* The response's status and length are not checked; receiving it counts as success. */
    if (upg_send_header(dev, UPG_CMD_NOTIFY, 0) != 0 || upg_recv_response(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_get_mem_buf(upg_device *dev, uint32_t size, uint32_t *address)
{
    upg_resp_hdr resp;

    /* A NULL argument gives UPG_EFAIL, not UPG_ENULL, here and in the three config functions
       below. */
    if (!dev || !address)
        return UPG_EFAIL;
    /* The device answers with the buffer's address, and the reply must announce exactly 4 bytes. */
    if (upg_send_header(dev, UPG_CMD_GET_MEM_BUF, 4) != 0 || upg_send_u32(dev, size) != 0
        || expect_status_ok(dev, &resp) != 0 || resp.dDataLength != 4
        || upg_recv_u32(dev, address) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_free_mem_buf(upg_device *dev, uint32_t address)
{
    upg_resp_hdr resp;

    if (!dev)
        return UPG_EFAIL;
    if (upg_send_header(dev, UPG_CMD_FREE_MEM_BUF, 4) != 0 || upg_send_u32(dev, address) != 0
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

static int send_cfg(upg_device *dev, uint8_t code, const upg_cfg *cfg)
{
    upg_resp_hdr resp;

    /* The length word and then the config, sent in one packet of UPG_CFG_LEN bytes. */
    if (upg_send_header(dev, code, 4 + UPG_CFG_LEN) != 0 || upg_send_u32(dev, UPG_CFG_LEN) != 0
        || orvupg_trans_send_pkt(dev, cfg, UPG_CFG_LEN) != UPG_CFG_LEN
        || expect_status_ok(dev, &resp) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_set_upg_cfg(upg_device *dev, const upg_cfg *cfg)
{
    if (!dev || !cfg)
        return UPG_EFAIL;
    return send_cfg(dev, UPG_CMD_SET_UPG_CFG, cfg);
}

int orvupg_cmd_set_upg_cfg_end(upg_device *dev)
{
    upg_cfg zeros;

    if (!dev)
        return UPG_EFAIL;
    /* The end command carries an all-zero config of the same size. */
    memset(&zeros, 0, sizeof zeros);
    return send_cfg(dev, UPG_CMD_SET_UPG_CFG_END, &zeros);
}
