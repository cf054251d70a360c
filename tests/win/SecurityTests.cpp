#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "IconPipeWin.h"
#include "Security.h"
#include "UniqueHandle.h"

using namespace glyphwick;

namespace {

std::vector<unsigned char> CurrentUserSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    UniqueHandle owner(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    auto* bytes = static_cast<unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

DWORD MapFileRights(DWORD mask)
{
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

TEST(Security, PipeInstanceGrantsReadWriteToCurrentUserOnly)
{
    SecurityAttributesPtr attributes(BuildSecurityAttributes(0xC0000000));
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);

    UniqueFile pipe(CreateIconPipeInstance(L"\\\\.\\pipe\\Glyphwick_SecurityTest", attributes.get()));
    ASSERT_TRUE(pipe);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);

    void* rawAce = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &rawAce));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(rawAce);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(MapFileRights(ace->Mask), MapFileRights(GENERIC_READ | GENERIC_WRITE));
    std::vector<unsigned char> user = CurrentUserSid();
    EXPECT_TRUE(EqualSid(&ace->SidStart, user.data()));
    LocalFree(descriptor);
}

TEST(Security, AccessMaskIsPassedThrough)
{
    SecurityAttributesPtr attributes(BuildSecurityAttributes(GENERIC_READ));
    ASSERT_NE(attributes, nullptr);
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_EQ(dacl->AceCount, 1);
    void* rawAce = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &rawAce));
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(rawAce)->Mask, static_cast<DWORD>(GENERIC_READ));
}

TEST(Security, InstanceIsAMessagePipeThatLocalClientsOpen)
{
    const wchar_t* name = L"\\\\.\\pipe\\Glyphwick_LocalTest";
    UniqueFile pipe(CreateIconPipeInstance(name, nullptr));
    ASSERT_TRUE(pipe);
    DWORD flags = 0;
    ASSERT_TRUE(GetNamedPipeInfo(pipe.get(), &flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(flags & PIPE_TYPE_MESSAGE);
    UniqueFile client(OpenIconPipe(name));
    EXPECT_TRUE(client);
}

}  // namespace
