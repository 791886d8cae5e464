var secret = "local file contents";
