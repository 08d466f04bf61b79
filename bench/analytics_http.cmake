bench(analytics_http_bench sdk_analytics tools_backend CURL::libcurl)
