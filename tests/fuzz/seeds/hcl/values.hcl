a = <<EOF
line
EOF
b = <<-EOT
    x
      y
    EOT
/* block */ c = [1, -2.5e3, 0x1F, 017, .5, true, "s", [], {d = 1},]
