#pragma once
// Anonymous accounts: sign-up makes a player id and a secret (only a salted hash of it is kept), and
// the pair buys a short-lived token.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/sdk/BackendSdk.h"
#include "server/Databases.h"
#include "server/Reply.h"
#include "server/TokenSigner.h"

class AccountService {
public:
    AccountService(Databases& db, const TokenSigner& signer, int tokenLifetime)
        : db_(db), signer_(signer), lifetime_(tokenLifetime) {}

    boost::asio::awaitable<Reply> Signup();
    boost::asio::awaitable<Reply> Token(const engine::DocValue& body);

private:
    Databases& db_;
    const TokenSigner& signer_;
    int lifetime_;
};
