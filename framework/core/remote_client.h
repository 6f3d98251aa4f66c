#pragma once
// Sends and posts to windows of other processes through their endpoints (remote_endpoint.h).
//
// Each thread keeps one connection per endpoint it talks to (closed when the thread ends), so
// many threads can send at once without sharing a connection. A child made by fork does not use
// the connections it inherited: it connects afresh. A send made while another send of
// the same thread to the same endpoint awaits its reply (from a handler run during that wait)
// uses a connection of its own.
//
// While a send awaits its reply, a thread that has a message queue handles the messages sent to
// it: from other threads of its process, and from other processes when it serves its process's
// endpoint. A thread without a queue simply blocks on the socket.
//
// A dead process, a missing endpoint or a connection that breaks gives 0 (send) or false (post)
// at once, and so does an endpoint whose process does not run as the owner of the runtime folder
// (SO_PEERCRED). A live process that does not answer holds a send without limit; the timed send
// gives up instead.
//
// The connections are checked (device and inode of the descriptor) before their first use after
// DescriptorsMayHaveChanged: a host program that took the number gets nothing written to its
// descriptor, and it is not closed. A thread's connections end with the thread, not with the
// process: exit handlers may still send.
#include <cstdint>

#include "framework/core/message.h"

namespace framework {

// WM_COPYDATA carries dwData and a copy of the cbData bytes at lpData (lParam points at the
// COPYDATASTRUCT); every other message carries wParam and lParam as plain integers.
LRESULT RemoteSendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same, waiting for the reply at most `timeout_ms`: false when it did not come in time (the
// message may still be handled; `result` is 0).
bool RemoteSendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t timeout_ms,
                              LRESULT& result);
bool RemotePostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A program that carries this code (the socket layer) saw its host take a descriptor number that
// may be one of the connections (a dup2 onto it): each connection is checked before its next use.
void DescriptorsMayHaveChanged();

}  // namespace framework
