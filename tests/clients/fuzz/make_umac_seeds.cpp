// Writes the seed files of fuzz_umacframe: the address and counter byte,
// then replies as the module frames them (the master's own frame builder,
// with a reply's status), alone, after noise, in a row and as error
// replies. Usage: make_umac_seeds <seed directory>; the files are checked
// in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crc16.h"
#include "umacframe.h"

namespace {

// A reply: the request frame with the reply's status and its CRC again.
std::string reply(BYTE address, int seq, BYTE code, const BYTE *data, int n, BYTE status = 0x01)
{
    BYTE out[UMAC_BUFFER_SIZE];
    size_t len = UMAC_build_frame(out, sizeof out, address, seq, code, data, n);
    if (len == 0) {
        fprintf(stderr, "make_umac_seeds: cannot build a frame of %d bytes\n", n);
        exit(1);
    }
    out[4] = status;
    WORD crc = CRC16_calccrc(out, len - 2);
    out[len - 2] = (BYTE)(crc & 0xFF);
    out[len - 1] = (BYTE)(crc >> 8);
    return std::string((const char *)out, len);
}

void write(const std::string &dir, const char *file, BYTE address, int seq, const std::string &bytes)
{
    std::string path = dir + "/" + file;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL) {
        perror(path.c_str());
        exit(1);
    }
    fputc(address, f);
    fputc(seq, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_umac_seeds <directory>\n");
        return 2;
    }
    std::string dir = argv[1];
    CRC16_inittable();
    float volts[4] = {1.5f, -0.25f, 4.75f, 0.0f};
    BYTE ain[sizeof volts];
    memcpy(ain, volts, sizeof volts);
    BYTE dot[2] = {0x0F, 0x00};
    BYTE err = 0x07;
    write(dir, "ain", 1, 0, reply(1, 0, UMAC_CMD_AIN, ain, sizeof ain));
    write(dir, "empty", 1, 3, reply(1, 3, UMAC_CMD_RESET, NULL, 0));
    write(dir, "noise_first", 2, 5, "\x02\x01\xff" + reply(2, 5, UMAC_CMD_DOT, dot, sizeof dot));
    write(dir, "in_a_row", 1, 30,
          reply(1, 30, UMAC_CMD_AIN, ain, sizeof ain) + reply(1, 31, UMAC_CMD_AOT, NULL, 0) +
              reply(1, 0, UMAC_CMD_CNFGLD, dot, sizeof dot));
    write(dir, "error_reply", 1, 9, reply(1, 9, UMAC_CMD_AIN | 0x80, &err, 1));
    write(dir, "other_address", 1, 0, reply(4, 0, UMAC_CMD_AIN, ain, sizeof ain) + reply(1, 0, UMAC_CMD_AIN, ain, 8));
    return 0;
}
