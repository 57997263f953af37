# fish completion for velmarrow: its commands, each command's options, and
# bitmap and PNG file names for the picture.
complete -c velmarrow -f
complete -c velmarrow -n __fish_use_subcommand -a hide -d 'Hide a message in a picture'
complete -c velmarrow -n __fish_use_subcommand -a read -d 'Read the message hidden in a picture'
complete -c velmarrow -n __fish_use_subcommand -l help -s h -d 'Print the usage'
complete -c velmarrow -n __fish_use_subcommand -l version -s V -d 'Print the version'
complete -c velmarrow -n '__fish_seen_subcommand_from hide' -l message -x -d 'The message, UTF-8'
complete -c velmarrow -n '__fish_seen_subcommand_from hide' -l from -r -F -d 'The first field of a file'
complete -c velmarrow -n '__fish_seen_subcommand_from hide' -l format -x -a 'bmp png' -d 'The picture format'
complete -c velmarrow -n '__fish_seen_subcommand_from read' -l append -r -F -d 'Also append the message to a file'
complete -c velmarrow -n '__fish_seen_subcommand_from hide read' -l password-stdin -d 'The password from standard input'
complete -c velmarrow -n '__fish_seen_subcommand_from hide read' -l password-file -r -F -d 'The password from a file'
complete -c velmarrow -n '__fish_seen_subcommand_from hide read' -l help -d 'Print the usage'

# Bitmaps and PNGs in any case, and folders to go into.
function __velmarrow_pictures
    set -l token (commandline -ct)
    for name in $token*
        if test -d $name
            echo $name/
        else if string match -qir '\.(bmp|png)$' -- $name
            echo $name
        end
    end
end
complete -c velmarrow -n '__fish_seen_subcommand_from hide read' -a '(__velmarrow_pictures)' -d 'Picture'
