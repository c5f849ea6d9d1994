// Engine demonstration until the window exists: hides a text in a generated canvas and reads it back.
#include <cstdio>
#include <string>

#include "hiding/canvas.h"
#include "hiding/placement.h"
#include "morva/sealing.h"

using namespace quillmark;

int main() {
    const std::string passphrase = "correct horse battery staple";
    const std::string record = std::string("TEXT") + '\0' + "Meet me at the old mill at dawn." + "FILE" + '\0' + '\0';

    CarrierCanvas canvas(320, 240);
    for (int y = 0; y < canvas.H; ++y)
        for (int x = 0; x < canvas.W; ++x)
            canvas.SetPixel(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y));

    const std::string sealed = SealPayload(record);
    PositionGenerator writer;
    StartPlacement(writer, canvas, passphrase);
    const size_t l = sealed.size();
    // The sealed length goes first as three bytes, lowest first, so it must stay below 2^24 bytes.
    for (int k = 0; k < 3; ++k) WriteDataByte(writer, canvas, static_cast<uint8_t>(l >> (8 * k)));
    for (char c : sealed) WriteDataByte(writer, canvas, static_cast<uint8_t>(c));
    std::printf("Hid %zu record bytes as %zu sealed bytes in a %dx%d canvas (capacity %lld bytes).\n", record.size(),
                l, canvas.W, canvas.H, static_cast<long long>(PayloadCapacity(canvas.W, canvas.H)));

    PositionGenerator reader;
    // A second generator, started the same way as the writer's, must visit the writer's positions
    // in the same order for the bytes to come back.
    StartPlacement(reader, canvas, passphrase);
    size_t readLength = 0;
    // Rebuilds the length from the three bytes, lowest first: 0x2C, 0x01, 0x00 give 300.
    for (int k = 0; k < 3; ++k) readLength |= static_cast<size_t>(ReadDataByte(reader, canvas)) << (8 * k);
    std::string back;
    for (size_t k = 0; k < readLength; ++k) back += static_cast<char>(ReadDataByte(reader, canvas));
    // UnsealPayload leaves its status in UnsealStatus, which is printed next.
    const std::string opened = UnsealPayload(back);
    std::printf("Read back %zu bytes, unseal status %d: %s\n", readLength, UnsealStatus,
                opened == record ? "the record is intact" : "MISMATCH");
    // Exit status 0 only when the unsealed bytes equal the record.
    return opened == record ? 0 : 1;
}
