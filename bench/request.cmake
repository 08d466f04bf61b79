bench(request_bench sdk_net tools_backend CURL::libcurl)
