// One /dev/bus/usb node: the usbfs ioctls that libusb sends to an open
// file of it, answered as the kernel answers them, with every bulk URB
// carried to the chip's transport (chipBulkTransfer).
#include "usbfs_p.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>

namespace vchip {

namespace {

// What a usbfs file of a high-speed device on a controller with
// scatter-gather offers: every bulk transfer goes as one URB.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
    | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
    | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A resolved piece of the client's memory, released after use.
class Data {
public:
    Data() = default;
    // Adopts one reference that the caller owns; the destructor or the next assignment drops it.
    explicit Data(UMockdevIoctlData *d) : m_d(d) {}
    ~Data()
    {
        if (m_d)
            g_object_unref(m_d);
    }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    // Drops any reference held before, so a Data filled later (the URB buffer in submit) still
    // ends with exactly one unref.
    Data &operator=(UMockdevIoctlData *d)
    {
        if (m_d)
            g_object_unref(m_d);
        m_d = d;
        return *this;
    }
    UMockdevIoctlData *get() const { return m_d; }
    explicit operator bool() const { return m_d != nullptr; }
    UMockdevIoctlData *operator->() const { return m_d; }

private:
    UMockdevIoctlData *m_d = nullptr;
};

// Maps length bytes of the client's memory that the pointer stored at offset in data points to;
// null when that memory cannot be read, which every caller answers with EFAULT.
UMockdevIoctlData *resolve(UMockdevIoctlData *data, size_t offset, size_t length)
{
    return umockdev_ioctl_data_resolve(data, offset, length, nullptr);
}

// The ioctl returns -1 in the client and errno is set to error.
void fail(UMockdevIoctlClient *client, int error)
{
    umockdev_ioctl_client_complete(client, -1, error);
}

void succeed(UMockdevIoctlClient *client)
{
    umockdev_ioctl_client_complete(client, 0, 0);
}

// How the kernel completes a URB whose transfer ended with this libusb
// result (the reverse of libusb's own mapping).
int urbStatus(int rc)
{
    // Example: LIBUSB_ERROR_IO, or any other code not listed, comes out as -EPROTO.
    switch (rc) {
    case 0: return 0;
    case LIBUSB_ERROR_PIPE: return -EPIPE;
    case LIBUSB_ERROR_NO_DEVICE: return -ESHUTDOWN;
    case LIBUSB_ERROR_OVERFLOW: return -EOVERFLOW;
    default: return -EPROTO;
    }
}

} // namespace

// Each signal carries this node, so the static trampolines can reach it.
UsbfsNode::UsbfsNode()
    : m_handler(umockdev_ioctl_base_new())
{
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsNode::onIoctl), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(&UsbfsNode::onConnected), this);
    g_signal_connect(m_handler, "client-vanished", G_CALLBACK(&UsbfsNode::onVanished), this);
}

UsbfsNode::~UsbfsNode()
{
    // Disconnecting first keeps a late signal away from a node being destroyed; then every file's
    // queued URBs and any parked reap are released under the lock.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &entry : m_files)
        release(entry.second);
    m_files.clear();
    g_object_unref(m_handler);
}

// Only files first seen after this call get the new chip and generation; files already in m_files
// keep what file() gave them.
void UsbfsNode::setTarget(const ChipPtr &chip, uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip = chip;
    m_generation = generation;
}

int UsbfsNode::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    static_cast<UsbfsNode *>(self)->handle(client);
    // TRUE tells umockdev the request is taken; each path in handle completes the client or parks
    // it as waitingReap.
    return TRUE;
}

void UsbfsNode::onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    auto *node = static_cast<UsbfsNode *>(self);
    std::lock_guard<std::mutex> lock(node->m_mutex);
    // umockdev may hand out the address of a closed file's client again.
    const auto it = node->m_files.find(client);
    if (it != node->m_files.end()) {
        release(it->second);
        node->m_files.erase(it);
    }
    // Creating the File at connect time binds it to the current chip and generation, before a
    // later setTarget can change them.
    node->file(client);
}

void UsbfsNode::onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    auto *node = static_cast<UsbfsNode *>(self);
    std::lock_guard<std::mutex> lock(node->m_mutex);
    const auto it = node->m_files.find(client);
    if (it == node->m_files.end())
        return;
    release(it->second);
    node->m_files.erase(it);
}

// Caller holds m_mutex. A client that sends an ioctl without a connect event still gets a File
// bound to the current target.
UsbfsNode::File &UsbfsNode::file(UMockdevIoctlClient *client)
{
    auto it = m_files.find(client);
    if (it == m_files.end()) {
        File f;
        f.chip = m_chip;
        f.generation = m_generation;
        it = m_files.emplace(client, f).first;
    }
    return it->second;
}

// Drops the one reference each queued URB holds, and fails a parked blocking reap with ENODEV so
// its client is not left waiting.
void UsbfsNode::release(File &f)
{
    for (const Urb &u : f.pending)
        g_object_unref(u.data);
    for (const Urb &u : f.done)
        g_object_unref(u.data);
    f.pending.clear();
    f.done.clear();
    if (f.waitingReap) {
        fail(f.waitingReap, ENODEV);
        g_object_unref(f.waitingReap);
        f.waitingReap = nullptr;
    }
}

int UsbfsNode::claimedInterfaces()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto &entry : m_files)
        count += entry.second.claimed && alive(entry.second) ? 1 : 0;
    return count;
}

bool UsbfsNode::alive(const File &f) const
{
    // Chip state is guarded by busMutex, not by m_mutex.
    std::lock_guard<std::recursive_mutex> lock(busMutex());
    // Example: a file opened at generation 3 dies when loseVolatileState raises the chip to 4,
    // even if the chip is attached again at once.
    return f.chip && f.chip->state()->attached && f.chip->state()->generation == f.generation;
}

void UsbfsNode::handle(UMockdevIoctlClient *client)
{
    // m_mutex is held for the whole request, so requests on files of this node run one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    File &f = file(client);
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The argument points at a 32-bit word that receives the capability bits.
        Data caps(resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t)));
        if (!caps)
            return fail(client, EFAULT);
        *reinterpret_cast<uint32_t *>(caps->data) = kCapabilities;
        return succeed(client);
    }
    case USBDEVFS_CLAIMINTERFACE:
        return claim(client, f, false);
    case USBDEVFS_RELEASEINTERFACE:
        return claim(client, f, true);
    case USBDEVFS_SUBMITURB:
        return submit(client, f);
    case USBDEVFS_REAPURB:
        return reap(client, f, true);
    case USBDEVFS_REAPURBNDELAY:
        return reap(client, f, false);
    case USBDEVFS_DISCARDURB:
        return discard(client, f);
    default:
        // Unknown requests: ENOTTY while the chip is alive, ENODEV once it is gone.
        return fail(client, alive(f) ? ENOTTY : ENODEV);
    }
}

void UsbfsNode::claim(UMockdevIoctlClient *client, File &f, bool release)
{
    if (!alive(f))
        return fail(client, ENODEV);
    // Only interface 0 exists on a chip; a release must match an earlier claim of this file.
    Data number(resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned int)));
    if (!number)
        return fail(client, EFAULT);
    const unsigned int interfaceNumber = *reinterpret_cast<unsigned int *>(number->data);
    if (release) {
        if (interfaceNumber != 0 || !f.claimed)
            return fail(client, EINVAL);
        f.claimed = false;
        return succeed(client);
    }
    if (interfaceNumber != 0)
        return fail(client, ENOENT);
    {
        std::lock_guard<std::recursive_mutex> lock(busMutex());
        if (f.chip->state()->heldElsewhere)
            return fail(client, EBUSY); // another program's file holds the interface
    }
    f.claimed = true;
    succeed(client);
}

void UsbfsNode::submit(UMockdevIoctlClient *client, File &f)
{
    if (!alive(f))
        return fail(client, ENODEV);
    Data urbData(resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb)));
    if (!urbData)
        return fail(client, EFAULT);
    auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
    // Only bulk URBs are served; a negative length is refused before it is cast to size_t below.
    if (urb->type != USBDEVFS_URB_TYPE_BULK || urb->buffer_length < 0)
        return fail(client, EINVAL);
    {
        // The kernel looks the endpoint up among the interface's endpoints;
        // endpoint 0 is the control pipe, never a bulk one.
        std::lock_guard<std::recursive_mutex> lock(busMutex());
        const Chip::State &s = *f.chip->state();
        const bool known = !s.noBulkEndpoints && (urb->endpoint == s.epOut || urb->endpoint == s.epIn);
        if (!known)
            return fail(client, (urb->endpoint & 0x7F) == 0 ? EINVAL : ENOENT);
        if (s.heldElsewhere)
            return fail(client, EBUSY);
    }
    f.claimed = true; // usbfs claims the interface of a URB's endpoint itself

    Data buffer;
    // A zero-length URB maps no buffer; chipBulkTransfer then gets a null pointer and length 0.
    if (urb->buffer_length > 0) {
        buffer = resolve(urbData.get(), offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length));
        if (!buffer)
            return fail(client, EFAULT);
    }
    int moved = 0;
    int rc;
    {
        std::lock_guard<std::recursive_mutex> lock(busMutex());
        rc = chipBulkTransfer(*f.chip, f.generation, urb->endpoint,
                              buffer ? buffer->data : nullptr, urb->buffer_length, &moved);
    }
    // Status and length are written into the mapped URB, the copy a reap later points the client
    // at.
    urb->actual_length = moved;
    Urb entry;
    // The queue takes its own reference, because urbData drops the one from resolve when submit
    // returns; hand or release drops the queued one.
    entry.data = G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(urbData.get()), umockdev_ioctl_data_get_type(),
                                            UMockdevIoctlData);
    // The URB's address in the client, which DISCARDURB names it by.
    entry.clientAddress = urbData->client_addr;
    if (rc == LIBUSB_ERROR_TIMEOUT) {
        // The chip never answers: the URB stays in flight until the host
        // gives up and discards it.
        urb->status = -EINPROGRESS;
        f.pending.append(entry);
    } else {
        urb->status = urbStatus(rc);
        f.done.append(entry);
    }
    // SUBMITURB succeeds whenever the URB was queued; the transfer's result reaches the client
    // only through a reap.
    succeed(client);
}

void UsbfsNode::reap(UMockdevIoctlClient *client, File &f, bool wait)
{
    // Complete URBs are handed out even after the chip is gone, matching
    // USBDEVFS_CAP_REAP_AFTER_DISCONNECT; ENODEV comes only when nothing is queued.
    if (!f.done.isEmpty())
        return hand(client, f);
    if (!alive(f) && f.pending.isEmpty())
        return fail(client, ENODEV);
    if (!wait)
        return fail(client, EAGAIN);
    // Only one blocking reap per file can be parked.
    if (f.waitingReap)
        return fail(client, EBUSY);
    // No completion here: the client stays blocked until discard hands it a URB or release fails
    // it; the extra reference keeps the client alive meanwhile.
    f.waitingReap = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
}

// Gives the oldest complete URB to a reap: the client's pointer is set to
// the URB it submitted, whose status and data go back with it.
void UsbfsNode::hand(UMockdevIoctlClient *client, File &f)
{
    // done is first in, first out.
    const Urb u = f.done.takeFirst();
    Data slot(resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *)));
    // set_ptr stores a pointer to the URB mapping in the slot, which the client sees as the
    // address of its own URB; on failure the URB is dropped.
    if (!slot || !umockdev_ioctl_data_set_ptr(slot.get(), 0, u.data)) {
        g_object_unref(u.data);
        return fail(client, EFAULT);
    }
    succeed(client);
    // The queue's reference is dropped only after the reap completes.
    g_object_unref(u.data);
}

void UsbfsNode::discard(UMockdevIoctlClient *client, File &f)
{
    // The argument is the URB's client address itself, compared with the clientAddress saved at
    // submit.
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
    for (int i = 0; i < f.pending.size(); ++i) {
        if (f.pending.at(i).clientAddress != address)
            continue;
        const Urb u = f.pending.takeAt(i);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(u.data->data);
        urb->status = -ECONNRESET; // unlinked
        urb->actual_length = 0;
        f.done.append(u);
        // The discard completes first; a reap parked on this file then receives the unlinked URB.
        succeed(client);
        if (UMockdevIoctlClient *waiting = f.waitingReap) {
            f.waitingReap = nullptr;
            hand(waiting, f);
            // Drops the reference taken when the reap was parked.
            g_object_unref(waiting);
        }
        return;
    }
    fail(client, EINVAL); // not in flight (already complete)
}

} // namespace vchip
