/* The steps every command is made of: header, response, words and data in
 * pieces of the maximum packet size. Each returns 0, or -1 when a packet did
 * not move completely. */
#include <string.h>

#include "quillink_private.h"

int upg_send_header(upg_device *dev, uint8_t code, uint32_t data_len)
{
    uint8_t hdr[UPG_HDR_LEN];
    /* Bytes 4 to 7 of the header carry protocol, version and command code, low byte first; the top
       byte is where upg_recv_response reads the status. */
    uint32_t word1 = UPG_CMD_PROTOCOL | (UPG_CMD_VERSION << 8) | ((uint32_t)code << 16);

    upg_put_le32(hdr, UPG_CMD_SIGNATURE);
    upg_put_le32(hdr + 4, word1);
    upg_put_le32(hdr + 8, data_len);
    /* The checksum is the sum of the other three words, wrapping modulo 2^32. */
    upg_put_le32(hdr + 12, UPG_CMD_SIGNATURE + word1 + data_len);
    return orvupg_trans_send_pkt(dev, hdr, UPG_HDR_LEN) == UPG_HDR_LEN ? 0 : UPG_EFAIL;
}

int upg_recv_response(upg_device *dev, upg_resp_hdr *resp)
{
    uint8_t raw[UPG_HDR_LEN];

    if (orvupg_trans_recv_pkt(dev, raw, UPG_HDR_LEN) != UPG_HDR_LEN)
        return UPG_EFAIL;
    /* Signature and checksum are stored as received; this function does not compare them. */
    resp->signature = upg_get_le32(raw);
    resp->protocol = raw[4];
    resp->version = raw[5];
    resp->command = raw[6];
    resp->status = raw[7];
    resp->dDataLength = upg_get_le32(raw + 8);
    resp->checksum = upg_get_le32(raw + 12);
    return 0;
}

int upg_send_u32(upg_device *dev, uint32_t value)
{
    uint8_t raw[4];
    upg_put_le32(raw, value);
    return orvupg_trans_send_pkt(dev, raw, 4) == 4 ? 0 : UPG_EFAIL;
}

/* Both words travel in one 8-byte packet, so there is one CBW and CSW exchange instead of two. */
int upg_send_u32_pair(upg_device *dev, uint32_t first, uint32_t second)
{
    uint8_t raw[8];
    upg_put_le32(raw, first);
    upg_put_le32(raw + 4, second);
    return orvupg_trans_send_pkt(dev, raw, 8) == 8 ? 0 : UPG_EFAIL;
}

int upg_recv_u32(upg_device *dev, uint32_t *value)
{
    uint8_t raw[4];
    /* On failure *value is left unchanged. */
    if (orvupg_trans_recv_pkt(dev, raw, 4) != 4)
        return UPG_EFAIL;
    *value = upg_get_le32(raw);
    return 0;
}

int upg_send_pieces(upg_device *dev, const void *data, int n)
{
    const uint8_t *p = (const uint8_t *)data;
    int piece_max = (int)orvupg_get_max_pkt_size();
    int left = n;

    /* A maximum of 0, or one that turns negative as an int, is refused here; the loop below would
       otherwise never end. */
    if (piece_max <= 0)
        return UPG_EFAIL;
    while (left > 0) {
        /* For n 1000 and a maximum of 512 the pieces are 512 and 488; an n of 0 or less sends
           nothing and returns 0. */
        int piece = left < piece_max ? left : piece_max;
        /* Each piece is a packet of its own with CBW and CSW; when a piece fails, the earlier ones
           have already reached the device. */
        if (orvupg_trans_send_pkt(dev, p, piece) != piece)
            return UPG_EFAIL;
        p += piece;
        left -= piece;
    }
    return 0;
}

int upg_recv_pieces(upg_device *dev, void *buf, int n)
{
    uint8_t *p = (uint8_t *)buf;
    int piece_max = (int)orvupg_get_max_pkt_size();
    int left = n;

    if (piece_max <= 0)
        return UPG_EFAIL;
    while (left > 0) {
        int piece = left < piece_max ? left : piece_max;
        /* A short piece fails the whole read, and bytes already placed in buf stay there. */
        if (orvupg_trans_recv_pkt(dev, p, piece) != piece)
            return UPG_EFAIL;
        p += piece;
        left -= piece;
    }
    return 0;
}
