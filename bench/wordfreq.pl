my @words = qw(alpha beta gamma delta epsilon zeta eta theta iota kappa);
my @parts; push @parts, $words[($_ * 7) % 10] for 0 .. 199999;
my $text = join " ", @parts; my %c; $c{$_}++ for split / /, $text; print "$c{alpha}\n";
