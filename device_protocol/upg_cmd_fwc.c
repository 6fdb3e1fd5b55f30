/* Firmware component commands 0x10 to 0x15 and the component data that
 * follows command 0x12. A successful 0x10 opens the component transfer,
 * which stays open until the library is restarted. */
#include "quillink_private.h"

int orvupg_fwc_transfer_open(void)
{
    /* Returns 0 only after a 0x10 that succeeded since the last start of the library. */
    return upg_fwc_open ? 0 : UPG_ENOFWC;
}

int orvupg_cmd_send_fwc_meta(upg_device *dev, const void *meta)
{
    upg_resp_hdr resp;

    if (!dev || !meta)
        return UPG_ENULL;
    if (upg_send_header(dev, UPG_CMD_SEND_FWC_META, UPG_FWC_META_LEN) != 0
        || orvupg_trans_send_pkt(dev, meta, UPG_FWC_META_LEN) != UPG_FWC_META_LEN
        || upg_recv_response(dev, &resp) != 0 || resp.status != 0)
        return UPG_EFAIL;
    /* The flag is set only after a zero status, so a failed 0x10 keeps the data and query commands
       refused. */
    upg_fwc_open = true;
    return 0;
}

int orvupg_cmd_get_block_size(upg_device *dev)
{
    upg_resp_hdr resp;
    uint32_t block;

    if (!dev)
        return UPG_ENULL;
    if (upg_send_header(dev, UPG_CMD_GET_BLOCK_SIZE, 0) != 0 || upg_recv_response(dev, &resp) != 0
        || resp.dDataLength != 4 || upg_recv_u32(dev, &block) != 0)
        return UPG_EFAIL;
    return (int)block;
}

int orvupg_cmd_send_fwc_data(upg_device *dev, int n)
{
    if (!dev)
        return UPG_ENULL;
    if (!upg_fwc_open)
        return UPG_ENOFWC;
    /* Only the header announcing n bytes is sent. The data then follows through
       orvupg_send_fwc_data_blocks, and orvupg_get_fwc_data_status reads the response, in that
       order. */
    return upg_send_header(dev, UPG_CMD_SEND_FWC_DATA, (uint32_t)n);
}

int orvupg_send_fwc_data_blocks(upg_device *dev, const void *data, int n)
{
    if (!dev || !data)
        return UPG_ENULL;
    if (!upg_fwc_open)
        return UPG_ENOFWC;
    if (n < 0 || upg_send_pieces(dev, data, n) != 0)
        return UPG_EFAIL;
    return n;
}

int orvupg_get_fwc_data_status(upg_device *dev)
{
    upg_resp_hdr resp;

    if (!dev)
        return UPG_ENULL;
    if (!upg_fwc_open)
        return UPG_ENOFWC;
    /* No command is sent here; this reads the response to the data sent after the 0x12 header. */
    if (upg_recv_response(dev, &resp) != 0 || resp.status != 0)
        return UPG_EFAIL;
    return 0;
}

/* 0x13 to 0x15: header, response announcing 4 bytes, one u32. */
static int get_fwc_word(upg_device *dev, uint8_t code, uint32_t *value)
{
    upg_resp_hdr resp;

    if (!dev || !value)
        return UPG_ENULL;
    *value = 0;
    /* *value is already 0, so a refused or failed call leaves 0 unless the failure comes after the
       word is read. */
    if (!upg_fwc_open)
        return UPG_ENOFWC;
    if (upg_send_header(dev, code, 0) != 0 || upg_recv_response(dev, &resp) != 0
        || resp.dDataLength != 4 || upg_recv_u32(dev, value) != 0)
        return UPG_EFAIL;
    return 0;
}

int orvupg_cmd_get_fwc_crc(upg_device *dev, uint32_t *value)
{
    return get_fwc_word(dev, UPG_CMD_GET_FWC_CRC, value);
}

int orvupg_cmd_get_fwc_burn_result(upg_device *dev, uint32_t *value)
{
    return get_fwc_word(dev, UPG_CMD_GET_FWC_BURN_RESULT, value);
}

int orvupg_cmd_get_fwc_run_result(upg_device *dev, uint32_t *value)
{
    return get_fwc_word(dev, UPG_CMD_GET_FWC_RUN_RESULT, value);
}
