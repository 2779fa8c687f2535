my $s = "the quick brown fox jumps over the lazy dog " x 23832;
my %m = (quick => "slow", brown => "red", fox => "cat", lazy => "busy");
$s =~ s/(quick|brown|fox|lazy)/$m{$1}/g; print length($s), "\n";
