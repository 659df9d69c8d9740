// The routes: status, printer list, print and preview.
#pragma once

#include "base/asio.h"
#include "http/http_message.h"
#include "server/server_context.h"

// GET "/": the agent's state, version and configured printer.
asio::awaitable<HttpResponse> handle_status(ServerContext& context);

// GET "/printers": the installed printers, asked afresh.
asio::awaitable<HttpResponse> handle_printers(ServerContext& context);

// POST "/print": the body is the receipt page; runs the print job on the blocking-work pool.
asio::awaitable<HttpResponse> handle_print(ServerContext& context, HttpRequest& request);

// POST "/drawer": a drawer pulse alone, sent to the printer as a raw job.
asio::awaitable<HttpResponse> handle_drawer(ServerContext& context, HttpRequest& request);

// POST "/preview": as "/print" up to the stream, which is answered drawn as a PNG.
asio::awaitable<HttpResponse> handle_preview(ServerContext& context, HttpRequest& request);
