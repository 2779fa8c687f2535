my $s = ""; for (my $i = 0; $i < 1000000; $i++) { $s .= "item $i;"; } print length($s), "\n";
