/* Checks one pairsmith document read from standard input: the exact one-line layout, two
   Base64 keys of 32 bytes, a clamped private key, and a public key that is X25519 of it.
   Built natively; scripts/build-windows runs it on what pairsmith.exe prints under Wine. */
#include <sodium.h>
#include <stdio.h>
#include <string.h>

static int fail(const char* why) {
  fprintf(stderr, "keypair_check: %s\n", why);
  return 1;
}

static int decode_key(const char* base64, unsigned char key[32]) {
  size_t length = 0;
  const char* end = NULL;
  if (sodium_base642bin(key, 32, base64, 44, NULL, &length, &end, sodium_base64_VARIANT_ORIGINAL) !=
      0) {
    return 0;
  }
  return length == 32 && end == base64 + 44;
}

int main(void) {
  static const char kPrivateLead[] = "{\"private_key\":\"";
  static const char kPublicLead[] = "\",\"public_key\":\"";
  static const char kTail[] = "\"}\n";
  char line[256];
  const size_t size = fread(line, 1, sizeof(line), stdin);
  if (size != 123) return fail("document is not 122 characters and a line feed");

  const size_t private_at = sizeof(kPrivateLead) - 1;
  const size_t public_lead_at = private_at + 44;
  const size_t public_at = public_lead_at + sizeof(kPublicLead) - 1;
  const size_t tail_at = public_at + 44;
  if (memcmp(line, kPrivateLead, private_at) != 0 ||
      memcmp(line + public_lead_at, kPublicLead, sizeof(kPublicLead) - 1) != 0 ||
      memcmp(line + tail_at, kTail, sizeof(kTail) - 1) != 0) {
    return fail("document layout differs");
  }

  if (sodium_init() < 0) return fail("libsodium did not initialise");
  unsigned char private_key[32], public_key[32], expected[32];
  if (!decode_key(line + private_at, private_key)) return fail("private key is not 32 bytes");
  if (!decode_key(line + public_at, public_key)) return fail("public key is not 32 bytes");
  if ((private_key[0] & 7) != 0 || (private_key[31] & 0xC0) != 0x40) {
    return fail("private key is not clamped");
  }
  if (crypto_scalarmult_base(expected, private_key) != 0 ||
      sodium_memcmp(expected, public_key, 32) != 0) {
    return fail("public key is not X25519 of the private key");
  }
  return 0;
}
