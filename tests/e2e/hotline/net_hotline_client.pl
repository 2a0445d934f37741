#!/usr/bin/perl
# Two users of Debian's Net::Hotline::Client against a running server, each
# step checked; one "ok"/"not ok" line a step, exit status 1 on a failure.
# The files and the news it reads are written into the server's base folder
# here, and what the server sends or stores is compared byte for byte.
#   net_hotline_client.pl PORT ADMIN_PASSWORD AGREEMENT BASE_FOLDER
# (the agreement's line ends written as the two characters \n; the file
# transfers go to PORT + 1, as the library has it).
use strict;
use warnings;
use File::Temp qw(tempdir);
use Net::Hotline::Client;
use Net::Hotline::Constants qw(HTLC_TASK_PCHAT_CREATE);
use Net::Hotline::Task;

my ($port, $admin_password, $agreement, $base) = @ARGV;
die "usage: $0 port admin-password agreement base-folder\n" unless defined $base;
$agreement =~ s/\\n/\n/g;
$| = 1;

my $step = 0;
my $failed = 0;
# Its arguments taken in scalar context: a failed call's empty list is false.
sub check($$;$) {
    my ($ok, $what, $detail) = @_;
    ++$step;
    print(($ok ? "ok" : "not ok") . " $step - $what" . ($ok || !defined $detail ? "" : " ($detail)") . "\n");
    $failed = 1 unless $ok;
    return $ok;
}

# What a client's handlers saw, by kind.
my %seen;
sub client_of {
    my ($name) = @_;
    my $hlc = Net::Hotline::Client->new;
    $hlc->blocking_tasks(1);
    $hlc->handlers_during_blocking_tasks(1);
    $hlc->default_handlers(0);
    $hlc->blocking(0);
    $hlc->event_timing(0.02);
    $seen{$name} = {chat => [], msg => [], join => [], pchat => [], invite => [], pjoin => [], pleave => [],
                    posts => []};
    my $record = $seen{$name};
    $hlc->chat_handler(sub { push @{$record->{chat}}, ${$_[1]} });
    $hlc->msg_handler(sub { push @{$record->{msg}}, [$_[1]->nick(), ${$_[2]}] });
    $hlc->server_msg_handler(sub { push @{$record->{server}}, ${$_[1]} });
    $hlc->join_handler(sub { push @{$record->{join}}, $_[1] });
    $hlc->agreement_handler(sub { $record->{agreement} = ${$_[1]} });
    $hlc->task_error_handler(sub { print "# $name: task error: ", $_[1]->error_text(), "\n" });
    $hlc->pchat_chat_handler(sub { push @{$record->{pchat}}, [$_[1], ${$_[2]}] });
    $hlc->pchat_invite_handler(sub { push @{$record->{invite}}, [@_[1 .. 3]] });
    $hlc->pchat_join_handler(sub { push @{$record->{pjoin}}, [$_[1]->reference(), $_[2]] });
    $hlc->pchat_leave_handler(sub { push @{$record->{pleave}}, [$_[1]->reference(), $_[2]] });
    $hlc->pchat_subject_handler(sub { $record->{subject} = ${$_[2]} });
    $hlc->news_posted_handler(sub { push @{$record->{posts}}, ${$_[1]} });
    # Without these, the library transfers as soon as the reply comes; the
    # script calls recv_file and send_file itself, as documented.
    $hlc->get_file_handler(sub {});
    $hlc->put_file_handler(sub {});
    return $hlc;
}

# Runs the client's event loop until the condition holds or 10 seconds pass.
sub pump_until {
    my ($hlc, $done) = @_;
    my $deadline = time + 10;
    $hlc->event_loop_handler(sub { die "pumped\n" if $done->() || time > $deadline });
    eval { $hlc->run() };
    die $@ if $@ && $@ ne "pumped\n";
    $hlc->event_loop_handler(sub {});
    return $done->() ? 1 : 0;
}

# The library sends the subject and the leaving of a private chat without
# awaiting a reply and takes the server's empty reply for a task it never
# made (and dies): the request goes out with a task of no kind awaiting it.
sub replied {
    my ($hlc, $request) = @_;
    my $num = $hlc->{SEQNUM};
    $hlc->{TASKS}{$num} = Net::Hotline::Task->new($num, 0, time());
    return $request->();
}

my $bob = client_of("bob");
my $alice = client_of("alice");
check($bob->connect("127.0.0.1:$port"), "guest connects", $bob->last_error());
check($bob->login(Login => "guest", Nickname => "Bob", Icon => 128, NoNews => 1),
      "guest logs in without a password and gets the user list", $bob->last_error());
my ($bob_self) = grep { $_->nick() eq "Bob" } values %{$bob->userlist() // {}};
check($bob_self && $bob_self->icon() == 128, "the list holds the guest with its icon");
check(pump_until($bob, sub { defined $seen{bob}{agreement} }), "guest is shown the agreement");
check(($seen{bob}{agreement} // "") eq $agreement, "the agreement is the server's text, lines ending in LF",
      $seen{bob}{agreement});

check($alice->connect("127.0.0.1:$port"), "admin connects", $alice->last_error());
check($alice->login(Login => "admin", Password => $admin_password, Nickname => "Alice", Icon => 200, NoNews => 1),
      "admin logs in with the password and gets the user list", $alice->last_error());
my %listed = map { $_->nick() => $_ } values %{$alice->userlist() // {}};
check($listed{Bob} && $listed{Bob}->icon() == 128 && $listed{Bob}->color() == 0, "the list holds the guest, plain",
      join(",", map { $_ . ":" . $listed{$_}->icon() . "/" . $listed{$_}->color() } keys %listed));
check($listed{Alice} && ($listed{Alice}->color() & 2), "and the admin, marked as one who may kick");
check(pump_until($alice, sub { defined $seen{alice}{agreement} }), "admin is shown the agreement");

# The guest hears of the newcomer, with her name and icon.
my ($alice_seen) = ();
check(pump_until($bob, sub { ($alice_seen) = grep { $_->nick() eq "Alice" } @{$seen{bob}{join}}; $alice_seen }),
      "guest is told the admin joined");
check($alice_seen && $alice_seen->icon() == 200, "with her icon", $alice_seen && $alice_seen->icon());

# Chat both ways, each line reaching both users in the server's layout.
check($alice->chat("hello from Alice"), "admin says a line");
for my $name ("bob", "alice") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Alice> hello from Alice" } @{$seen{$name}{chat}} }),
          "$name hears the admin's line", join("|", @{$seen{$name}{chat}}));
}
check($bob->chat("hi\nback"), "guest says two lines in one");
for my $name ("alice", "bob") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_ eq "<Bob> hi\nback" } @{$seen{$name}{chat}} }),
          "$name hears the guest's line", join("|", @{$seen{$name}{chat}}));
}

# Private messages both ways, each from a user in the list.
my $bob_listed = $listed{Bob};
check($bob->msg($alice_seen ? $alice_seen->socket() : 0, "psst, Alice"), "guest sends a private message",
      $bob->last_error());
check(pump_until($alice, sub { @{$seen{alice}{msg}} }), "admin receives it", join("|", @{$seen{alice}{server} // []}));
check((($seen{alice}{msg}[0][0] // "") eq "Bob" && ($seen{alice}{msg}[0][1] // "") eq "psst, Alice"),
      "from the guest, with its text", join("|", map { "@$_" } @{$seen{alice}{msg}}));
check($alice->msg($bob_listed, "yes, Bob?"), "admin answers", $alice->last_error());
check(pump_until($bob, sub { @{$seen{bob}{msg}} }), "guest receives the answer");
check((($seen{bob}{msg}[0][0] // "") eq "Alice" && ($seen{bob}{msg}[0][1] // "") eq "yes, Bob?"), "from the admin",
      join("|", map { "@$_" } @{$seen{bob}{msg}}));
check(!grep({ $_ =~ /psst|Bob\?/ } @{$seen{bob}{chat}}, @{$seen{alice}{chat}}), "and neither stays in the public chat");

# User information, as text lines.
my $info = $alice->get_userinfo($bob_listed->socket());
check(defined $info, "admin reads the guest's information", $alice->last_error());
check((($info // "") =~ /^Name on server: Bob\nIcon: 128\nLogin: guest\nProtocol: hotline\n/),
      "the guest's name, icon, login and protocol", $info);
check((($info // "") =~ /\nIP: 127\.0\.0\.1\n/), "and its address, for a holder of get-user-info-with-ip", $info);

# Files. The server reads them from disk on every request, so they are
# laid out now: a text file, a file with type, creator, comment and
# resource fork in its AppleDouble side file, and an upload folder.
sub slurp {
    my ($path) = @_;
    open(my $fh, "<:raw", $path) or return undef;
    local $/;
    my $bytes = <$fh>;
    return $bytes;
}
sub spew {
    my ($path, $bytes) = @_;
    open(my $fh, ">:raw", $path) or die "$path: $!\n";
    print $fh $bytes;
    close($fh) or die "$path: $!\n";
}
# Every byte value, CR and LF among them, over more than one buffer.
my $data_fork = join("", map { chr(($_ * 7 + 3) % 256) } 0 .. 10_000);
my $rsrc_fork = "resource\r\n" . join("", map { chr(255 - $_ % 256) } 0 .. 600);
my $comment = "Both forks";
my $notes = "First line\nSecond line\r\n";
my $files = "$base/Files";
mkdir($_) or die "$_: $!\n" for ($files, "$files/.AppleDouble", "$files/Uploads");
spew("$files/notes.txt", $notes);
spew("$files/forked.bin", $data_fork);
{
    my $finder_info = pack("a4a4n", "TEXT", "ttxt", 0) . ("\0" x 22);
    my $start = 26 + 3 * 12;
    my @entries = ([9, $finder_info], [4, $comment], [2, $rsrc_fork]);
    my ($table, $body) = ("", "");
    for my $entry (@entries) {
        $table .= pack("NNN", $entry->[0], $start + length($body), length($entry->[1]));
        $body .= $entry->[1];
    }
    spew("$files/.AppleDouble/forked.bin", pack("NN", 0x00051607, 1) . ("\0" x 16) . pack("n", scalar @entries) .
                                             $table . $body);
}

my %listed_files = map { $_->name() => $_ } @{scalar($bob->get_filelist("")) || []};
check(join(",", sort keys %listed_files) eq "Uploads,forked.bin,notes.txt", "guest lists the files, the side folder hidden",
      join(",", sort keys %listed_files));
check(($listed_files{"notes.txt"} && $listed_files{"notes.txt"}->size() == length($notes)), "the text file with its size",
      $listed_files{"notes.txt"} && $listed_files{"notes.txt"}->size());
my $forked = $listed_files{"forked.bin"};
check(($forked && $forked->size() == length($data_fork) + length($rsrc_fork) && $forked->type() eq "TEXT"
       && $forked->creator() eq "ttxt"), "the two-fork file with the size of both, its type and creator",
      $forked && join(",", $forked->size(), $forked->type(), $forked->creator()));
check(($listed_files{"Uploads"} && $listed_files{"Uploads"}->type() eq "fldr"), "the upload folder as a folder");

my $file_info = $bob->get_fileinfo("forked.bin");
check(defined $file_info, "guest gets the file's information", $bob->last_error());
# The library keeps the kind text as the type (the type code it reads as
# an icon, into the same slot, first).
check(($file_info && $file_info->name() eq "forked.bin" && $file_info->type() eq "application/octet-stream"
       && $file_info->creator() eq "ttxt" && $file_info->size() == length($data_fork) + length($rsrc_fork)
       && $file_info->comment() eq $comment),
      "its name, kind, creator, size and comment",
      $file_info && join(",", map { $_ // "undef" } $file_info->name(), $file_info->type(), $file_info->creator(),
                         $file_info->size(), $file_info->comment()));
check(($file_info && $file_info->mtime()), "and a modification time");

# The library writes downloads into the current folder, whatever
# downloads_dir says.
my $downloads = tempdir(CLEANUP => 1);
chdir($downloads) or die "$downloads: $!\n";
# Downloads a file; the arguments and results of recv_file.
sub download {
    my ($hlc, $path) = @_;
    my ($task, $ref, $size) = $hlc->get_file($path);
    return () unless $task;
    return ($size, $hlc->recv_file($task, $ref, $size));
}
my ($notes_size, $got_notes) = download($bob, "notes.txt");
check(ref $got_notes, "guest downloads the text file", $bob->last_error());
check(($got_notes && ($got_notes->[1] // -1) == length($notes) && !$got_notes->[2]),
      "a data fork alone", $got_notes && join(",", map { $_ // "undef" } @{$got_notes}[0 .. 3]));
check((slurp("$downloads/notes.txt") // "") eq $notes, "byte for byte, its line ends untouched");

my ($forked_size, $got_forked) = download($bob, "forked.bin");
check((slurp("$downloads/forked.bin.data") // "") eq $data_fork, "guest downloads the two-fork file: the data fork byte for byte");
check((slurp("$downloads/forked.bin.rsrc") // "") eq $rsrc_fork, "the resource fork byte for byte");
# The library counts the announced size down by what arrives, headers
# included, and wants it used up exactly.
check(ref $got_forked, "the library takes the download as complete", $bob->last_error());
check(($forked_size // -1) == 24 + 16 + 74 + length("forked.bin") + length($comment) + 2 * 16
                              + length($data_fork) + length($rsrc_fork),
      "the size announced is the flattened file's", $forked_size);

# An upload: the library sends a data fork (it offers no resource fork
# off Mac OS).
my $upload = join("", map { chr(($_ * 13 + 5) % 256) } 0 .. 9_000);
spew("$downloads/up.bin", $upload);
my ($put_task, $put_ref, $put_size) = $bob->put_file("$downloads/up.bin", "Uploads", "");
check($put_task, "guest asks to upload into the upload folder", $bob->last_error());
check(($put_task && $bob->send_file($put_task, $put_ref, $put_size)), "and sends the file", $bob->last_error());
my $stored;
for (1 .. 100) {
    $stored = slurp("$files/Uploads/up.bin");
    last if defined $stored && length($stored) == length($upload);
    select(undef, undef, undef, 0.1);
}
check(($stored // "") eq $upload, "the server holds it byte for byte under its own name",
      defined $stored ? length($stored) . " bytes" : "missing");
check(!-e "$files/Uploads/up.bin.ilc", "and no unfinished upload is left");
my %uploads = map { $_->name() => $_ } @{scalar($bob->get_filelist("Uploads")) || []};
check(($uploads{"up.bin"} && $uploads{"up.bin"}->size() == length($upload) && $uploads{"up.bin"}->type() eq "BINA"),
      "it is listed with its size and the type the library gave",
      $uploads{"up.bin"} && join(",", $uploads{"up.bin"}->size(), $uploads{"up.bin"}->type()));
unlink("$downloads/up.bin");
my (undef, $got_upload) = download($bob, "Uploads:up.bin");
check((slurp("$downloads/up.bin") // "") eq $upload, "and downloads back byte for byte",
      $got_upload ? "" : $bob->last_error());

# News: read by both, posted by the admin, the guest told of the post.
my $news = "From: Editor\nDate: Mon Jan  5 10:00:00 2026\n\nOpening day.\n\n" . ("_" x 57) . "\n\n";
spew("$base/News.txt", $news);
my $read = $bob->get_news();
check(defined $read, "guest reads the news", $bob->last_error());
check(($read // "") eq $news, "the news file's text, lines ending in LF", $read);
check(($alice->get_news() // "") eq $news, "so does the admin");
# The library's blocking post_news calls itself for ever: the post goes out
# as its event form does and the reply is awaited as its blocking tasks are.
my $post_num = $alice->_post_news("Fresh news\nline two");
my $post_task = $post_num && $alice->{TASKS}{$post_num};
$alice->_blocking_task($post_num) if $post_task;
check(($post_task && defined $post_task->error() && !$post_task->error()), "admin posts to the news",
      $post_task && $post_task->error_text());
check(pump_until($bob, sub { @{$seen{bob}{posts}} }), "guest is told of the post");
my $post = $seen{bob}{posts}[0] // "";
check($post =~ /\AFrom: Alice\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\nFresh news\nline two\n\n_{57}\n\z/,
      "the post as the news now begins", $post);
my $reread = $bob->get_news() // "";
check($reread eq "$post\n$news", "the news read again: the post, then the news before", $reread);
(my $file = $reread) =~ s/\n/\r\n/g;
check((slurp("$base/News.txt") // "") eq $file, "and the news file holds just that, in Windows line ends",
      slurp("$base/News.txt"));

# A private chat. The library writes its create request with a length
# that disagrees with its data (the server rightly drops such a
# connection), so the admin writes the request that it means, as the
# library would register it, and the library takes the reply.
my $task = $alice->_next_seqnum();
my $create = pack("nnNNNN", 0, 112, $task, 0, 8, 8) . pack("nnnn", 1, 103, 2, $bob_listed->socket());
check(syswrite($alice->{SERVER}, $create) == length($create), "admin creates a private chat inviting the guest");
$alice->{TASKS}{$task} = Net::Hotline::Task->new($task, HTLC_TASK_PCHAT_CREATE, time());
check(pump_until($alice, sub { %{$alice->pchats() // {}} }), "admin is given the chat");
my ($ref) = keys %{$alice->pchats() // {}};
check(pump_until($bob, sub { @{$seen{bob}{invite}} }), "guest is invited");
my ($invited, $inviter, $inviter_name) = @{$seen{bob}{invite}[0] // []};
check(defined $ref && ($invited // -1) == $ref && ($inviter_name // "") eq "Alice", "to that chat, by the admin",
      join(",", map { $_ // "undef" } $ref, $invited, $inviter, $inviter_name));
check($bob->pchat_accept($ref), "guest joins", $bob->last_error());
my $joined = $bob->pchats()->{$ref};
check($joined && keys(%{$joined->userlist()}) == 2, "and is told both members",
      $joined && join(",", keys %{$joined->userlist()}));
check(pump_until($alice, sub { grep { $_->[0] == $ref && $_->[1] == $bob_listed->socket() } @{$seen{alice}{pjoin}} }),
      "admin is told the guest joined");
check(replied($alice, sub { $alice->pchat_subject($ref, "Plans") }), "admin sets the subject");
check(pump_until($bob, sub { ($seen{bob}{subject} // "") eq "Plans" }), "guest is told the subject",
      $seen{bob}{subject});
check($bob->pchat($ref, "secret plan"), "guest speaks in the chat");
for my $name ("alice", "bob") {
    my $hlc = $name eq "bob" ? $bob : $alice;
    check(pump_until($hlc, sub { grep { $_->[0] == $ref && $_->[1] eq "<Bob> secret plan" } @{$seen{$name}{pchat}} }),
          "$name hears the line in the chat", join("|", map { "@$_" } @{$seen{$name}{pchat}}));
}
check(!grep({ $_ =~ /secret/ } @{$seen{alice}{chat}}, @{$seen{bob}{chat}}), "and not in the public chat");
check(replied($bob, sub { $bob->pchat_leave($ref) }), "guest leaves the chat");
check(pump_until($alice, sub { grep { $_->[0] == $ref && $_->[1] == $bob_listed->socket() } @{$seen{alice}{pleave}} }),
      "admin is told the guest left");

$alice->disconnect();
$bob->disconnect();
print "1..$step\n";
exit $failed;
