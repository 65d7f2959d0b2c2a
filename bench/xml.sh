#!/usr/bin/env bash
# XPath extraction and XSLT transformation of the 30 MB catalogue, whole process through
# the client and the daemon, beside xmllint --xpath and xsltproc.
source "$(dirname "$0")/lib.sh"
need_data xml
need_tool xmllint libxml2-utils
need_tool xsltproc xsltproc
need_tool bc bc
start_tovrin
source "$DATA/facts.env"
doc=$DATA/doc.xml
q="//item[@status='active' and price > 100]/@id"
echo "XML over $doc ($DOC_XML_BYTES bytes, $XML_ITEMS items), $RUNS runs each, medians"
compare "XPath: $XML_ACTIVE_OVER_100 attributes" 1.2 \
  "'$TOVRIN' --lines extract-from-xml '$doc' --matching \"$q\"" \
  "xmllint --xpath \"$q\" '$doc'"
got=$(wc -l <"$LAST_OURS_OUT")
echo "  tovrin found $got ids (expected $XML_ACTIVE_OVER_100)"
compare "XSLT: grouping stylesheet" 1.2 \
  "'$TOVRIN' transform-xml '$doc' --using '$DATA/style.xsl' --saving-as \$(mktemp)" \
  "xsltproc -o \$(mktemp) '$DATA/style.xsl' '$doc'"
