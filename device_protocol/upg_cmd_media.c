/* Storage-media commands 0x16 to 0x18: the media list, a medium's partition
 * list and a partition's data. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillink_private.h"

int orvupg_cmd_get_storage_media(upg_device *dev, upg_storage_media **media)
{
    upg_resp_hdr resp;
    void *data;

    if (!dev || !media)
        return UPG_ENULL;
    *media = NULL;
    if (upg_send_header(dev, UPG_CMD_GET_STORAGE_MEDIA, 0) != 0 || upg_recv_response(dev, &resp) != 0)
        return UPG_EFAIL;
    /* A longer reply would not fit one packet. A zero length means there is no medium and is
       logged as an error. */
    if (resp.dDataLength > orvupg_get_max_pkt_size())
        return UPG_EFAIL;
    if (resp.dDataLength == 0) {
        UPG_ERROR("no available storage media devices\n");
        return UPG_EFAIL;
    }
    data = malloc(resp.dDataLength);
    if (!data)
        return UPG_ENOMEM;
    if (orvupg_trans_recv_pkt(dev, data, (int)resp.dDataLength) != (int)resp.dDataLength) {
        free(data);
        return UPG_EFAIL;
    }
    *media = (upg_storage_media *)data;
    return (int)resp.dDataLength;
}

int orvupg_cmd_get_partition_table(upg_device *dev, const upg_storage_media *media,
                                   upg_partition **list)
{
    uint8_t entry[UPG_STORAGE_MEDIA_LEN];
    upg_resp_hdr resp;
    char *text;

    if (!dev || !media || !list)
        return UPG_ENULL;
    *list = NULL;
    /* The entry is the name bytes followed by the id in little-endian order. */
    memcpy(entry, media->name, sizeof media->name);
    upg_put_le32(entry + sizeof media->name, media->id);
    /* The header announces the id's 4 bytes while the whole entry follows:
     * the device reads the entry from its packet. */
    if (upg_send_header(dev, UPG_CMD_GET_PARTITION_TABLE, sizeof media->id) != 0
        || orvupg_trans_send_pkt(dev, entry, UPG_STORAGE_MEDIA_LEN) != UPG_STORAGE_MEDIA_LEN
        || upg_recv_response(dev, &resp) != 0 || resp.status != 0
        || resp.dDataLength > orvupg_get_max_pkt_size())
        return UPG_EFAIL;
    /* The text comes from the device: keep it NUL-terminated whatever it holds. */
    text = (char *)calloc(1, (size_t)resp.dDataLength + 1);
    if (!text)
        return UPG_ENOMEM;
    /* One packet, an empty text included. */
    if (orvupg_trans_recv_pkt(dev, text, (int)resp.dDataLength) != (int)resp.dDataLength) {
        free(text);
        return UPG_EFAIL;
    }
    *list = orvupg_new_partition(text, 0);
    free(text);
    return *list ? 0 : UPG_EFAIL;
}

int orvupg_cmd_read_partition(upg_device *dev, const upg_part_req *req)
{
    uint8_t raw[UPG_PART_REQ_LEN];
    upg_resp_hdr resp;

    if (!dev || !req)
        return UPG_ENULL;
    /* The request is copied as it stands, then siz is rewritten little-endian at its offset so the
       64-bit field goes out in a fixed byte order. */
    memcpy(raw, req, sizeof raw);
    upg_put_le64(raw + offsetof(upg_part_req, siz), req->siz);
    if (upg_send_header(dev, UPG_CMD_READ_PARTITION, UPG_PART_REQ_LEN) != 0
        || orvupg_trans_send_pkt(dev, raw, UPG_PART_REQ_LEN) != UPG_PART_REQ_LEN
        || upg_recv_response(dev, &resp) != 0 || resp.status != 0)
        return UPG_EFAIL;
    /* The reply length is only 32 bits, so siz must fit 32 bits and equal it exactly. For example,
       siz 4096 needs a dDataLength of 4096. */
    if ((req->siz >> 32) != 0 || resp.dDataLength != (uint32_t)req->siz) {
        printf("resp.dDataLength:%u,part.siz:%lu\n", resp.dDataLength,
               (unsigned long)(uint32_t)req->siz);
        puts("Error, recv size is illegal.");
        return UPG_EFAIL;
    }
    /* No data is read here; orvupg_read_partition_data takes the checked size next. */
    return 0;
}

int orvupg_read_partition_data(upg_device *dev, void *buf, int n)
{
    if (!dev || !buf)
        return UPG_ENULL;
    /* n should be the size checked by orvupg_cmd_read_partition, received as one or more packets. */
    if (n < 0 || upg_recv_pieces(dev, buf, n) != 0)
        return UPG_EFAIL;
    return n;
}
