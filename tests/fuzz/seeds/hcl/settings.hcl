server_url = "https://127.0.0.1:2113"
username = "admin" # comment
password = "p\u00e9\x41\101\"q"
output = "json"
verbose = true
InsecureSkipVerify = false
