/* Packet transport: one CBW, one data phase and one CSW per packet. */
#include <stdio.h>
#include <string.h>

#include "quillink_private.h"

#define CBW_SIGNATURE 0x43425355u /* "USBC" */
#define CSW_SIGNATURE 0x53425355u /* "USBS" */
#define CBW_FLAG_OUT 0x00
#define CBW_FLAG_IN 0x80
#define CB_SEND 0x01
#define CB_RECV 0x02

/* A serial record moves its packets through the serial link. */
#include "libuart.h"

enum direction { TO_DEVICE, FROM_DEVICE };

/* Layout: signature in bytes 0 to 3, tag in 4 to 7, data length in 8 to 11, direction flag at 12,
   LUN at 13, command block length at 14 and the one-byte command at 15; the memset zeroes any
   bytes past those. */
static void build_cbw(uint8_t cbw[UPG_CBW_LEN], uint32_t tag, int len, enum direction dir)
{
    memset(cbw, 0, UPG_CBW_LEN);
    upg_put_le32(cbw, CBW_SIGNATURE);
    upg_put_le32(cbw + 4, tag);
    upg_put_le32(cbw + 8, (uint32_t)len);
    cbw[12] = dir == TO_DEVICE ? CBW_FLAG_OUT : CBW_FLAG_IN;
    cbw[13] = 0;   /* LUN */
    cbw[14] = 1;   /* command block length */
    cbw[15] = dir == TO_DEVICE ? CB_SEND : CB_RECV;
}

static bool csw_matches(const uint8_t csw[UPG_CSW_LEN], uint32_t tag)
{
    /* Only signature and tag are compared; the remaining CSW bytes are not looked at. */
    return upg_get_le32(csw) == CSW_SIGNATURE && upg_get_le32(csw + 4) == tag;
}

/* Takes the next tag, or refuses the packet before anything is sent: a
 * refused packet (no device, a bad length, no buffer for its data) uses no
 * tag. */
static bool admit_packet(const upg_device *dev, const void *data, int len, uint32_t *tag)
{
    /* A len of 0 with NULL data is admitted; with a maximum of 512, a len of 513 is refused and no
       tag is used. */
    if (!dev || len < 0 || (uint32_t)len > orvupg_get_max_pkt_size() || (len > 0 && !data))
        return false;
    *tag = upg_pkt_tag++;
    return true;
}

static uint32_t transfer_timeout_ms(void)
{
    upg_timing timing;
    /* Read for each transfer, so a change made through orvupg_set_timing applies to the next one. */
    orvupg_get_timing(&timing);
    return timing.transfer_timeout_ms;
}

static int usb_bulk(upg_device *dev, uint32_t endpoint, void *data, int len, int *moved)
{
    *moved = 0;
    /* moved was zeroed so that a failing call reads as nothing moved; last_error keeps the libusb
       code of the latest bulk transfer, which orvupg_get_last_error reports. */
    dev->last_error = libusb_bulk_transfer(dev->handle, (unsigned char)(endpoint & 0xFF),
                                           (unsigned char *)data, len, moved, transfer_timeout_ms());
    return dev->last_error;
}

/* Serial record: CBW, data (in the packet's direction) and CSW through the
 * serial link; true when all three moved completely (the CSW is checked by
 * the caller). */
static bool serial_pkt(upg_device *dev, const uint8_t *cbw, enum direction dir, void *data, int len,
                       uint8_t csw[UPG_CSW_LEN], const char *func)
{
    int rc;

    if (!dev->conn) {
        upg_error(func, "Serial link is not available\n");
        return false;
    }
    rc = libuart_send(dev->conn, cbw, UPG_CBW_LEN);
    if (rc != UPG_CBW_LEN) {
        upg_error(func, "CBW return %d\n", rc);
        return false;
    }
    /* Counted once the whole CBW has gone, even if a later phase fails. */
    upg_cbw_sent++;
    if (len > 0) {
        rc = dir == TO_DEVICE ? libuart_send(dev->conn, data, len)
                              : libuart_recv(dev->conn, data, len, transfer_timeout_ms());
        if (rc != len) {
            upg_error(func, "%s data return %d\n", dir == TO_DEVICE ? "Send" : "Recv", rc);
            return false;
        }
    }
    /* The CSW comes from the device in both directions. */
    rc = libuart_recv(dev->conn, csw, UPG_CSW_LEN, transfer_timeout_ms());
    if (rc != UPG_CSW_LEN) {
        upg_error(func, "CSW return %d\n", rc);
        return false;
    }
    return true;
}

int orvupg_trans_send_pkt(upg_device *dev, const void *data, int len)
{
    uint8_t cbw[UPG_CBW_LEN];
    uint8_t csw[UPG_CSW_LEN];
    uint32_t tag;
    int rc, moved;

    /* A refused packet returns 0 with nothing sent. */
    if (!admit_packet(dev, data, len, &tag))
        return 0;
    build_cbw(cbw, tag, len, TO_DEVICE);
    if (dev->transport == UPG_TRANSPORT_SERIAL) {
        if (!serial_pkt(dev, cbw, TO_DEVICE, (void *)data, len, csw, __func__))
            return 0;
        /* The serial CSW joins the USB path at the tag check. */
        goto check_csw;
    }

    rc = usb_bulk(dev, dev->ep_out, cbw, UPG_CBW_LEN, &moved);
    if (moved == UPG_CBW_LEN)
        upg_cbw_sent++; /* the device has it, whatever the result says */
    /* A short CBW or any libusb error code fails the packet before its data phase. */
    if (rc != 0 || moved < UPG_CBW_LEN) {
        UPG_ERROR("CBW tag 0x%x return %d, size %d, %s\n", tag, rc, moved, upg_usb_error_text(rc));
        return 0;
    }
    /* A packet of length 0 has no data phase. */
    if (len > 0) {
        rc = usb_bulk(dev, dev->ep_out, (void *)data, len, &moved);
        /* The data phase is judged by bytes moved alone; a full transfer counts as done whatever
           code libusb returned. */
        if (moved != len) {
            UPG_ERROR("Send tag 0x%x return %d, size %d/%d, %s\n", tag, rc, moved, len,
                      upg_usb_error_text(rc));
            return 0;
        }
    }
    /* The CSW is read from the IN endpoint, also for a send. */
    rc = usb_bulk(dev, dev->ep_in, csw, UPG_CSW_LEN, &moved);
    if (moved != UPG_CSW_LEN) {
        UPG_ERROR("CSW tag 0x%x return %d, size %d, %s\n", tag, rc, moved, upg_usb_error_text(rc));
        return 0;
    }
check_csw:
    /* A CSW with another tag answers a different packet, so this one fails. */
    if (!csw_matches(csw, tag)) {
        UPG_ERROR("CSW is not matched, Sig %#x, Tag got %#x, expect %#x\n",
                  upg_get_le32(csw), upg_get_le32(csw + 4), tag);
        return 0;
    }
    /* Success returns len, which callers such as upg_send_header compare with the length they
       asked for. */
    return len;
}

int orvupg_trans_recv_pkt(upg_device *dev, void *buf, int len)
{
    uint8_t cbw[UPG_CBW_LEN];
    uint8_t csw[UPG_CSW_LEN];
    uint32_t tag;
    int rc, moved;

    if (!admit_packet(dev, buf, len, &tag))
        return 0;
    build_cbw(cbw, tag, len, FROM_DEVICE);
    if (dev->transport == UPG_TRANSPORT_SERIAL) {
        if (!serial_pkt(dev, cbw, FROM_DEVICE, buf, len, csw, __func__))
            return 0;
        goto check_csw;
    }

    /* A receive still sends its CBW on the OUT endpoint. */
    rc = usb_bulk(dev, dev->ep_out, cbw, UPG_CBW_LEN, &moved);
    if (moved == UPG_CBW_LEN)
        upg_cbw_sent++; /* the device has it, whatever the result says */
    if (rc != 0 || moved < UPG_CBW_LEN) {
        UPG_ERROR("CBW return %d, size %d, %s\n", rc, moved, upg_usb_error_text(rc));
        return 0;
    }
    if (len > 0) {
        rc = usb_bulk(dev, dev->ep_in, buf, len, &moved);
        /* A short read, and below it a short CSW, is reported through UPG_VERBOSE rather than
           UPG_ERROR as on the send side. */
        if (moved != len) {
            UPG_VERBOSE("Read return %d, len %d/%d, %s\n", rc, moved, len, upg_usb_error_text(rc));
            return 0;
        }
    }
    rc = usb_bulk(dev, dev->ep_in, csw, UPG_CSW_LEN, &moved);
    if (moved != UPG_CSW_LEN) {
        UPG_VERBOSE("CSW return %d, size %d, %s\n", rc, moved, upg_usb_error_text(rc));
        return 0;
    }
check_csw:
    if (!csw_matches(csw, tag)) {
        UPG_ERROR("CSW is not matched, Sig %#x, Tag %#x/%#x\n",
                  upg_get_le32(csw), upg_get_le32(csw + 4), tag);
        return 0;
    }
    return len;
}

uint32_t orvupg_trans_cbw_sent_count(void)
{
    /* Counts every CBW that went out whole over either transport, including those of packets that
       later failed. */
    return upg_cbw_sent;
}
