use strict;
use warnings;

my $run = "a" x 24;
my $tail = ("a" x 50) . "bc";
my $first = ($run =~ /(a*)*b/) ? 1 : 0;
my $second = ($tail =~ /a*a*a*a*a*a*c/) ? 1 : 0;
print "$first $second\n";
