#include <gtest/gtest.h>

#include <set>

#include "crypto/labels.h"

using namespace tolvarek_desktop::crypto;

// The lengths are part of the file formats: a label of another length is another format.
TEST(DomainLabels, HaveTheirFixedLengthsAndAreDistinctAscii) {
  const std::pair<std::string_view, std::size_t> labels[] = {
      {kWrappedKeyLabel, 15},      {kRecoveryLabel, 15},   {kSmtpCredentialLabel, 27}, {kSigningKeyProtectionLabel, 24},
      {kDatabaseKeyTextLabel, 34}, {kBackupSaltLabel, 23}, {kBackupKeyLabel, 18},      {kBackupArchiveLabel, 15},
      {kBackupSettingsLabel, 15},
  };
  std::set<std::string_view> distinct;
  for (auto [label, length] : labels) {
    EXPECT_EQ(label.size(), length) << label;
    for (char c : label) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << label;
    distinct.insert(label);
  }
  EXPECT_EQ(distinct.size(), 9u);
}
