my $t = 0; for (my $i = 0; $i <= 10000000; $i++) { $t = $t + $i; } print "$t\n";
