my $n = 1000000; my @l; push @l, ($_ * 7919) % $n for 0 .. $n - 1;
my $s = 0; $s += $l[($_ * 104729) % $n] for 0 .. 999999;
my @srt = sort { $a <=> $b } @l; print "$s $srt[0] $srt[-1]\n";
