bench(crypto_bench sdk_net)
