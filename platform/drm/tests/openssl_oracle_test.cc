// The cipher is standard AES-128-CTR: our payload equals what the openssl command
// makes of the plain bytes with the same key and IV, and a payload openssl made
// reads back through a session as the plain bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "android/drm_manager_client.h"
#include "drm_test_support.h"

namespace android {
namespace {

std::vector<uint8_t> OpensslCtr(const std::string& in, const std::string& out, const uint8_t* key,
                                const uint8_t* iv) {
  const std::string command = "openssl enc -aes-128-ctr -K " + drm_standin::HexEncode(key, 16) + " -iv " +
                              drm_standin::HexEncode(iv, 16) + " -in '" + in + "' -out '" + out + "'";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return drm_test::ReadFile(out);
}

TEST(OpensslOracle, PayloadEqualsOpensslAndOpensslPayloadReadsBack) {
  const std::string folder = drm_test::FreshStore("store");
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{100003}}) {
    drm_test::TestContent content(size, static_cast<uint32_t>(size) + 1);
    content.iv[15] = 0xfe;  // the counter carries into the upper bytes early on
    content.iv[14] = 0xff;
    content.contentId = "oracle-" + std::to_string(size);
    ASSERT_TRUE(content.Register(folder));
    const std::string plainPath = folder + "/plain.bin", encryptedPath = folder + "/openssl.bin";
    drm_test::WriteFile(plainPath, content.plain);
    const std::vector<uint8_t> openssl = OpensslCtr(plainPath, encryptedPath, content.key, content.iv);

    const std::vector<uint8_t> container = content.Container();
    ASSERT_EQ(container.size(), openssl.size() + (container.size() - size));
    EXPECT_TRUE(std::equal(openssl.begin(), openssl.end(), container.end() - size)) << size;

    // openssl's payload behind our header, read through a session.
    drm_standin::ContainerHeader header;
    header.mimeType = content.mimeType;
    header.contentId = content.contentId;
    std::copy(content.iv, content.iv + 16, header.iv);
    header.plainLength = size;
    std::vector<uint8_t> wrapped = drm_standin::BuildContainerHeader(&header, content.key);
    wrapped.insert(wrapped.end(), openssl.begin(), openssl.end());
    const std::string wrappedPath = folder + "/wrapped.kpcf";
    drm_test::WriteFile(wrappedPath, wrapped);
    const int fd = ::open(wrappedPath.c_str(), O_RDONLY | O_CLOEXEC);
    DrmManagerClient client;
    sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, nullptr);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> read(size + 1);
    const ssize_t n = client.read(handle, read.data(), static_cast<int>(read.size()));
    ASSERT_EQ(n, static_cast<ssize_t>(size));
    read.resize(size);
    EXPECT_EQ(read, content.plain);
    client.closeDecryptSession(handle);
    ::close(fd);
  }
}

}  // namespace
}  // namespace android
